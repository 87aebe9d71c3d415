// app/actions/back_trans.cpp: reads both inputs, back-translates, then writes the output.
#include "app/actions/back_trans.h"

#include <cstdio>

#include "align/back_trans.h"
#include "align/seq_align.h"
#include "common/fileio.h"

const char kBackTransFileError[] = "File error! Please check the files to ensure they are correct.";
const char kBackTransBadProtein[] = "Cannot read the amino acid alignment.";
const char kBackTransSameFile[] = "The output file must differ from the input files.";
const char kBackTransNothing[] = "No sequence could be back-translated; nothing was written.";

std::string act_back_translate(const std::string &aa_path, const std::string &nt_path,
                               const std::string &out_path) {
  if (aa_path.empty() || nt_path.empty() || out_path.empty()) return kBackTransFileError;
  // Refused before anything is opened, so a mistaken choice cannot cost the user an input file.
  if (out_path == aa_path || out_path == nt_path || qn_same_file(out_path.c_str(), aa_path.c_str()) ||
      qn_same_file(out_path.c_str(), nt_path.c_str()))
    return kBackTransSameFile;
  std::FILE *aa_fp = std::fopen(aa_path.c_str(), "r");
  std::FILE *nt_fp = std::fopen(nt_path.c_str(), "r");
  if (!aa_fp || !nt_fp) {
    if (aa_fp) std::fclose(aa_fp);
    if (nt_fp) std::fclose(nt_fp);
    return kBackTransFileError;
  }
  bool aa_is_aln = aa_path.find(".aln") != std::string::npos;
  SeqAlign *aa = ma_load_alignment(aa_fp, 0, aa_is_aln ? 1 : 0);
  std::fclose(aa_fp);
  // A FASTA read never fails outright; a file without any record is just as unreadable.
  if (!aa || aa->n == 0) {
    ma_free(aa);
    std::fclose(nt_fp);
    return kBackTransBadProtein;
  }
  SeqAlign *nt = ma_back_trans(aa, nt_fp, 0.9f);
  std::fclose(nt_fp);
  // An empty result would replace an earlier output with a file of no sequences; the reasons
  // per sequence are already on standard error.
  if (nt->n == 0) {
    ma_free(nt);
    ma_free(aa);
    return kBackTransNothing;
  }
  bool out_is_aln = out_path.find(".aln") != std::string::npos;
  std::string text = out_is_aln ? ma_aln_text(nt) : ma_fasta_text(nt);
  ma_free(nt);
  ma_free(aa);
  if (qn_write_file_atomic(out_path, text, nullptr) != 0) return kBackTransFileError;
  return "";
}
