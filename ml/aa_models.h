// ml/aa_models.h: the published exchangeabilities and equilibrium frequencies of the amino-acid
// replacement models, residues in the order A R N D C Q E G H I L K M F P S T W Y V.
//
// Dayhoff MO, Schwartz RM, Orcutt BC (1978) Atlas of Protein Sequence and Structure 5 suppl 3:345-352.
// Jones DT, Taylor WR, Thornton JM (1992) CABIOS 8:275-282 (JTT).
// Adachi J, Hasegawa M (1996) J Mol Evol 42:459-468 (MtREV, mtREV24).
// Whelan S, Goldman N (2001) Mol Biol Evol 18:691-699 (WAG).
// Kosiol C, Goldman N (2005) Mol Biol Evol 22:193-199 (DCMut).
// Dimmic MW, Rest JS, Mindell DP, Goldstein RA (2002) J Mol Evol 55:65-73 (RtREV).
// Adachi J, Waddell PJ, Martin W, Hasegawa M (2000) J Mol Evol 50:348-358 (CpREV, cpREV45).
// Mueller T, Vingron M (2000) J Comput Biol 7:761-776 (VT).
// Henikoff S, Henikoff JG (1992) PNAS 89:10915-10919; Veerassamy S, Smith A, Tillier ERM (2003)
//   J Comput Biol 10:997-1010 (Blosum62 in rate-matrix form).
// Yang Z, Nielsen R, Hasegawa M (1998) Mol Biol Evol 15:1600-1611 (MtMam).
#pragma once

// For model codes 11 ... 20 (ml/model.h): fills the symmetric 20 x 20 exchangeability matrix R
// (row-major, diagonal 0, overall scale as published) and the 20 frequencies pi, and returns 1;
// returns 0 for any other code and leaves both untouched.
int ml_aa_model_tables(int model_code, double *R, double *pi);
