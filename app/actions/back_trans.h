// app/actions/back_trans.h: the Back Translate dialog's action, without any FLTK, so tests and
// the window call the same code.
#pragma once
#include <string>

// Back-translates the protein alignment in aa_path (CLUSTAL W when the name contains ".aln", else
// FASTA) onto the coding sequences in nt_path with the threshold 0.9, and writes the nucleotide
// alignment to out_path (CLUSTAL W when its name contains ".aln", else FASTA). The output is
// written only after both inputs were read, through a temporary file renamed over it, and never
// over one of the inputs; a result without any sequence is not written at all. Returns the alert
// text, or "" on success.
std::string act_back_translate(const std::string &aa_path, const std::string &nt_path,
                               const std::string &out_path);

// Alert texts of act_back_translate.
extern const char kBackTransFileError[];   // "File error! Please check the files to ensure they are correct."
extern const char kBackTransBadProtein[];  // "Cannot read the amino acid alignment."
extern const char kBackTransSameFile[];    // "The output file must differ from the input files."
extern const char kBackTransNothing[];     // "No sequence could be back-translated; nothing was written."
