// species/walk.cpp: small branch and root helpers shared by the species module.
#include "species/walk.h"

float sp_add_len(float a, float b) { return a > -1e30f && b > -1e30f ? a + b : NO_LENGTH; }
