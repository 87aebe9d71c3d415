// align/seq_align.cpp: residue tables, the alignment record, FASTA and CLUSTAL W reading and
// writing, codon translation and the per-column quality score.
#include "align/seq_align.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "tree/strhash.h"

// Turns FASTA or CLUSTAL W text into alignment records whose rows hold small residue codes, and
// turns such records back into text, codon translations and quality scores. The letter strings,
// byte tables and BLOSUM62 matrix share one code order, so rows encoded by the readers can index
// the matrix directly and be decoded by the writers. The FASTA path appends rows one by one, with
// the first fixing the length, while the CLUSTAL path gathers whole rows before building the
// record; both then drop duplicate names. Records own malloc'd arrays that ma_free releases. Codon
// translation builds a new record that keeps only a borrowed pointer to its source.
const char ma_nt_letters[] = "AGCTN-";
// A letter's position is its code, so this order has to stay in step with ma_aa_table,
// ma_codon_to_aa and the rows and columns of ma_blosum62.
const char ma_aa_letters[] = "ARNDCQEGHILKMFPSTWYV*X-";
// Indexed by 16*c1 + 4*c2 + c3 with nucleotide codes in ma_nt_letters order, not the usual TCAG
// order. ATG is 0, 3, 1, giving 0 + 12 + 1 = 13, and the letter at index 13 is M.
const char ma_genetic_code[] = "KKNNRRSSTTTTIMIIEEDDGGGGAAAAVVVVQQHHRRRRPPPPLLLL**YY*WCCSSSSLLFFX";

// Index it with an unsigned byte. Upper and lower case share a code, and '-' is the only character
// that yields the gap; '.' and '~' count as unknown here, so the readers turn them into gaps
// before the lookup.
const uint8_t ma_nt_table[256] = {
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 0, 4, 2, 4, 4, 4, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 0, 4, 2, 4, 4, 4, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
};

// The same conventions as ma_nt_table: '.' and '~' would come out as unknown residues, so they are
// handled before the lookup. Letters without a residue of their own also become the unknown
// residue.
const uint8_t ma_aa_table[256] = {
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 20, 21, 21, 22, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 0, 21, 4, 3, 6, 13, 7, 8, 9, 21, 11, 10, 12, 2, 21, 14, 5, 1, 15, 16, 21, 19, 17, 21, 18, 21, 21, 21, 21, 21, 21,
    21, 0, 21, 4, 3, 6, 13, 7, 8, 9, 21, 11, 10, 12, 2, 21, 14, 5, 1, 15, 16, 21, 19, 17, 21, 18, 21, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
};

// The same codon order as ma_genetic_code, but giving amino-acid codes. Two entries follow the 64
// codons: the unknown residue and then the gap, so ma_trans_seq needs no special case when it
// translates.
const uint8_t ma_codon_to_aa[66] = {
    11, 11, 2,  2,  1,  1,  15, 15, 16, 16, 16, 16, 9,  12, 9,  9,  6,  6,  3,  3,  7,  7,
    7,  7,  0,  0,  0,  0,  19, 19, 19, 19, 5,  5,  8,  8,  1,  1,  1,  1,  14, 14, 14, 14,
    10, 10, 10, 10, 20, 20, 18, 18, 20, 17, 4,  4,  15, 15, 15, 15, 10, 10, 13, 13, 21, 22};

// Rows and columns in the order of ma_aa_letters; the '*' row is the published minimum (-4)
// except '*' against '*' (+1).
const int ma_blosum62[22][22] = {
    { 4, -1, -2, -2,  0, -1, -1,  0, -2, -1, -1, -1, -1, -2, -1,  1,  0, -3, -2,  0, -4,  0},  // A
    {-1,  5,  0, -2, -3,  1,  0, -2,  0, -3, -2,  2, -1, -3, -2, -1, -1, -3, -2, -3, -4, -1},  // R
    {-2,  0,  6,  1, -3,  0,  0,  0,  1, -3, -3,  0, -2, -3, -2,  1,  0, -4, -2, -3, -4, -1},  // N
    {-2, -2,  1,  6, -3,  0,  2, -1, -1, -3, -4, -1, -3, -3, -1,  0, -1, -4, -3, -3, -4, -1},  // D
    { 0, -3, -3, -3,  9, -3, -4, -3, -3, -1, -1, -3, -1, -2, -3, -1, -1, -2, -2, -1, -4, -2},  // C
    {-1,  1,  0,  0, -3,  5,  2, -2,  0, -3, -2,  1,  0, -3, -1,  0, -1, -2, -1, -2, -4, -1},  // Q
    {-1,  0,  0,  2, -4,  2,  5, -2,  0, -3, -3,  1, -2, -3, -1,  0, -1, -3, -2, -2, -4, -1},  // E
    { 0, -2,  0, -1, -3, -2, -2,  6, -2, -4, -4, -2, -3, -3, -2,  0, -2, -2, -3, -3, -4, -1},  // G
    {-2,  0,  1, -1, -3,  0,  0, -2,  8, -3, -3, -1, -2, -1, -2, -1, -2, -2,  2, -3, -4, -1},  // H
    {-1, -3, -3, -3, -1, -3, -3, -4, -3,  4,  2, -3,  1,  0, -3, -2, -1, -3, -1,  3, -4, -1},  // I
    {-1, -2, -3, -4, -1, -2, -3, -4, -3,  2,  4, -2,  2,  0, -3, -2, -1, -2, -1,  1, -4, -1},  // L
    {-1,  2,  0, -1, -3,  1,  1, -2, -1, -3, -2,  5, -1, -3, -1,  0, -1, -3, -2, -2, -4, -1},  // K
    {-1, -1, -2, -3, -1,  0, -2, -3, -2,  1,  2, -1,  5,  0, -2, -1, -1, -1, -1,  1, -4, -1},  // M
    {-2, -3, -3, -3, -2, -3, -3, -3, -1,  0,  0, -3,  0,  6, -4, -2, -2,  1,  3, -1, -4, -1},  // F
    {-1, -2, -2, -1, -3, -1, -1, -2, -2, -3, -3, -1, -2, -4,  7, -1, -1, -4, -3, -2, -4, -2},  // P
    { 1, -1,  1,  0, -1,  0,  0,  0, -1, -2, -2,  0, -1, -2, -1,  4,  1, -3, -2, -2, -4,  0},  // S
    { 0, -1,  0, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -2, -1,  1,  5, -2, -2,  0, -4,  0},  // T
    {-3, -3, -4, -4, -2, -2, -3, -2, -2, -3, -2, -3, -1,  1, -4, -3, -2, 11,  2, -3, -4, -2},  // W
    {-2, -2, -2, -3, -2, -1, -2, -3,  2, -1, -1, -2, -1,  3, -3, -2, -2,  2,  7, -1, -4, -1},  // Y
    { 0, -3, -3, -3, -1, -2, -2, -3, -3,  3,  1, -2,  1, -1, -2, -2,  0, -3, -1,  4, -4, -1},  // V
    {-4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4,  1, -4},  // *
    { 0, -1, -1, -1, -2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -2,  0,  0, -2, -1, -1, -4, -1},  // X
};

// A null string stays null, which lets ma_trans_align copy absent gene and comment entries without
// testing them. The copy comes from malloc because ma_free releases it with free.
static char *dup_str(const char *s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s) + 1;
  char *p = static_cast<char *>(std::malloc(n));
  std::memcpy(p, s, n);
  return p;
}

// The caller guarantees that s has at least n characters; a terminator is added after them.
static char *dup_prefix(const char *s, size_t n) {
  char *p = static_cast<char *>(std::malloc(n + 1));
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// Letter of a code; codes outside the decoding string (codon codes in an amino-acid record)
// print as the unknown residue instead of reading past the string.
static char decode(const SeqAlign *ma, uint8_t c) {
  if (ma->is_nucl) return c < 6 ? ma_nt_letters[c] : 'N';
  return c < 23 ? ma_aa_letters[c] : 'X';
}

// All fields start at zero, so the null arrays can go straight to realloc in grow_arrays. The
// length is 0 rather than -1: a caller that appends with ma_add_to_ma must set len to -1 first, or
// the first row is refused unless it is empty.
SeqAlign *ma_new() {
  SeqAlign *ma = static_cast<SeqAlign *>(std::calloc(1, sizeof(SeqAlign)));
  return ma;
}

// Walks n entries, not max, so code that lowers n must already have released or moved what lay
// beyond it. The gene and comment arrays may be absent. The source pointer is borrowed and is not
// followed.
void ma_free(SeqAlign *ma) {
  if (!ma) return;
  for (int i = 0; i < ma->n; ++i) {
    std::free(ma->name[i]);
    std::free(ma->seq[i]);
    if (ma->gene) std::free(ma->gene[i]);
    if (ma->comment) std::free(ma->comment[i]);
  }
  std::free(ma->name);
  std::free(ma->seq);
  std::free(ma->gene);
  std::free(ma->comment);
  std::free(ma);
}

// Grows the four per-sequence arrays to new_max entries, the new ones null. Absent gene and
// comment arrays come into being here, all null.
static void grow_arrays(SeqAlign *ma, int new_max) {
  size_t sz = static_cast<size_t>(new_max);
  ma->name = static_cast<char **>(std::realloc(ma->name, sz * sizeof(char *)));
  ma->seq = static_cast<uint8_t **>(std::realloc(ma->seq, sz * sizeof(uint8_t *)));
  // These counts must be taken before realloc replaces the pointers. An absent array counts as 0
  // old entries, so all its slots get nulled, whereas name and seq need this only from the old max
  // on. With new_max equal to max, only missing gene and comment arrays are created.
  int old_gene = ma->gene ? ma->max : 0, old_comment = ma->comment ? ma->max : 0;
  ma->gene = static_cast<char **>(std::realloc(ma->gene, sz * sizeof(char *)));
  ma->comment = static_cast<char **>(std::realloc(ma->comment, sz * sizeof(char *)));
  for (int i = ma->max; i < new_max; ++i) ma->name[i] = nullptr, ma->seq[i] = nullptr;
  for (int i = old_gene; i < new_max; ++i) ma->gene[i] = nullptr;
  for (int i = old_comment; i < new_max; ++i) ma->comment[i] = nullptr;
  ma->max = new_max;
}

// Encodes one row of text and appends it with copies of its name and description. A length of -1
// means no row has been seen yet, so the first row sets the length; a later row of another length
// is reported and left out while the record stays usable.
void ma_add_to_ma(SeqAlign *ma, const char *text, int len, const char *name, const char *desc) {
  if (ma->len == -1) {
    ma->len = len;
  } else if (len != ma->len) {
    qn_report(__func__, "variable length in multialignment! skip!\n");
    return;
  }
  // A full record grows by 64 slots. One with room but without gene or comment arrays is passed
  // its own max, which adds those arrays without enlarging it.
  if (ma->n == ma->max || !ma->gene || !ma->comment) grow_arrays(ma, ma->n == ma->max ? ma->max + 64 : ma->max);
  int k = ma->n;
  ma->name[k] = dup_str(name);
  // Without a description both entries keep the null that grow_arrays or cpp_check_align_name left
  // there; they are not written here.
  if (desc && *desc) {
    ma->comment[k] = dup_str(desc);
    // The gene is the first word of the description: "abc1 some text" gives gene "abc1", while the
    // comment keeps the whole text. Sequences with equal genes are the ones collapsed as splice
    // forms in align/filter.cpp.
    ma->gene[k] = dup_prefix(desc, std::strcspn(desc, "\t \r"));
  }
  const uint8_t *table = ma->is_nucl ? ma_nt_table : ma_aa_table;
  uint8_t gap = ma->is_nucl ? MA_NT_GAP : MA_AA_GAP;
  uint8_t *s = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(len) + 1));
  for (int i = 0; i < len; ++i) {
    // The cast keeps bytes above 127 from becoming negative table indices where char is signed.
    unsigned char c = static_cast<unsigned char>(text[i]);
    s[i] = (c == '.' || c == '~') ? gap : table[c];
  }
  // The closing 0 is also the code of 'A' in both alphabets, so a row's length must come from
  // ma->len and never from strlen.
  s[len] = 0;
  ma->seq[k] = s;
  ++ma->n;
}

// Tests ASCII ranges only, so the result does not depend on the locale, and EOF is simply not a
// letter.
static bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A cut name can lose its species suffix or equal another name, so the cut is never silent.
static void report_cut_name(const char *func, const char *name) {
  // The caller passes its own __func__ so that the message names the reader and not this helper.
  // At most 40 characters of the name are printed.
  qn_report(func, "a sequence name is longer than %d characters and is cut: %.40s...\n", MA_MAX_NAME, name);
}

// Skips to the next '>', reads the header, then collects residues until another '>' or the end of
// input. Returns the residue count, which is 0 for an empty record, or -1 when no '>' is left.
// name needs MA_MAX_NAME + 1 bytes and desc, unless null, MA_MAX_DESC + 1. The buffer in seq is
// reused and enlarged from call to call, and the caller frees it.
int ma_read_fasta_record(std::FILE *fp, SeqBuffer *seq, char *name, char *desc) {
  int c;
  while ((c = std::getc(fp)) != EOF && c != '>') {
  }
  if (c == EOF) return -1;
  int k = 0;
  bool cut = false;
  while ((c = std::getc(fp)) != EOF && c != ' ' && c != '\t' && c != '\n') {
    // Drops the carriage return of CRLF files, which would otherwise become part of the name.
    if (c == '\r') continue;
    if (k < MA_MAX_NAME)
      name[k++] = static_cast<char>(c);
    else
      cut = true;
  }
  name[k] = 0;
  if (cut) report_cut_name(__func__, name);
  if (desc) desc[0] = 0;
  // c still holds the character that ended the name. Only a blank or tab means that more header
  // follows; after a newline, reading on would swallow the first sequence line.
  if (c != '\n' && c != EOF) {
    if (desc) {
      while ((c = std::getc(fp)) == ' ' || c == '\t') {
      }
      k = 0;
      // Characters beyond MA_MAX_DESC are still consumed, so that the residue loop starts on the
      // next line. If only blanks followed the name, c is already the newline and the description
      // stays empty.
      for (; c != EOF && c != '\n'; c = std::getc(fp))
        if (c != '\r' && k < MA_MAX_DESC) desc[k++] = static_cast<char>(c);
      desc[k] = 0;
    } else {
      while ((c = std::getc(fp)) != EOF && c != '\n') {
      }
    }
  }
  seq->l = 0;
  while ((c = std::getc(fp)) != EOF) {
    if (c == '>') {
      // The marker goes back to the stream because the next call looks for it. A '>' ends the
      // record wherever it stands, even in the middle of a line.
      std::ungetc(c, fp);
      break;
    }
    // Whitespace, digits and other symbols, including '*' and '~', are dropped and do not count
    // towards the length.
    if (!is_letter(c) && c != '-' && c != '.') continue;
    // The extra 1 reserves room for the terminator written after the loop.
    if (seq->l + 1 >= seq->m) {
      // At least 512 more bytes; doubling keeps long genomic records linear to read.
      int more = seq->m / 2 > 512 ? seq->m / 2 : 512;
      // Capacity goes 512, 1024, 1536 and then 2304, growing by half of itself once that half
      // exceeds 512.
      seq->m += more;
      seq->s = static_cast<char *>(std::realloc(seq->s, static_cast<size_t>(seq->m)));
    }
    seq->s[seq->l++] = static_cast<char>(c);
  }
  // An empty record read into a fresh buffer never reached the growth step, so storage is made
  // here for the terminator to go into.
  if (seq->m == 0) {
    seq->m = 512;
    seq->s = static_cast<char *>(std::malloc(512));
  }
  seq->s[seq->l] = 0;
  return seq->l;
}

// Reads records until the end of input and returns a record even when there were none, in which
// case n is 0 and len remains -1. Code using the result has to accept that negative length, as
// ma_column_quality does by clamping it to 0.
SeqAlign *ma_read_alignment(std::FILE *fp, int is_nucl) {
  SeqAlign *ma = ma_new();
  ma->len = -1;
  ma->is_nucl = is_nucl;
  SeqBuffer buf;
  std::vector<char> name(MA_MAX_NAME + 1), desc(MA_MAX_DESC + 1);
  int l;
  // The test is >= 0 because a record without residues returns 0 and must not end the loop; only
  // -1 does. One buffer serves all records, since ma_add_to_ma encodes into storage of its own.
  while ((l = ma_read_fasta_record(fp, &buf, name.data(), desc.data())) >= 0)
    ma_add_to_ma(ma, buf.s, l, name.data(), desc.data());
  std::free(buf.s);
  cpp_check_align_name(ma);
  return ma;
}

// Keeps the first sequence of each name, releases later ones and closes the gaps in order. Returns
// the number kept, which is also the new n.
int cpp_check_align_name(SeqAlign *ma) {
  StrSet seen;
  int k = 0;
  for (int i = 0; i < ma->n; ++i) {
    bool is_new = false;
    seen.insert(ma->name[i], &is_new);
    if (!is_new) {
      // The message has to come before the name is released, because it prints it.
      qn_report(__func__, "duplicated name: %s\n", ma->name[i]);
      std::free(ma->name[i]);
      std::free(ma->seq[i]);
      if (ma->gene) std::free(ma->gene[i]);
      if (ma->comment) std::free(ma->comment[i]);
      continue;
    }
    ma->name[k] = ma->name[i];
    ma->seq[k] = ma->seq[i];
    if (ma->gene) ma->gene[k] = ma->gene[i];
    if (ma->comment) ma->comment[k] = ma->comment[i];
    ++k;
  }
  // The slots past k still hold pointers that were moved down or freed. Nulling them matters
  // because ma_add_to_ma leaves gene and comment untouched when there is no description, and a
  // stale pointer would then be freed twice.
  for (int i = k; i < ma->n; ++i) {
    ma->name[i] = nullptr;
    ma->seq[i] = nullptr;
    if (ma->gene) ma->gene[i] = nullptr;
    if (ma->comment) ma->comment[i] = nullptr;
  }
  ma->n = k;
  return k;
}

// Skips the title line, then appends the residues of each sequence line to the row of its name, so
// the blocks of an interleaved file join up. Returns null when there are no sequence lines or the
// rows differ in length. The record gets no gene or comment arrays.
SeqAlign *ma_read_aln_alignment(std::FILE *fp, int is_nucl) {
  int c;
  while ((c = std::getc(fp)) != EOF && c != '\n') {
  }
  const uint8_t *table = is_nucl ? ma_nt_table : ma_aa_table;
  uint8_t gap = is_nucl ? MA_NT_GAP : MA_AA_GAP;
  StrIntMap index;
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> rows;
  std::string word;
  while ((c = std::getc(fp)) != EOF) {
    bool alnum = is_letter(c) || (c >= '0' && c <= '9');
    // Blank lines and conservation lines, which begin with a space, are passed over whole. So is a
    // line whose name does not start with a letter or digit. If c is already the newline, nothing
    // more is read; otherwise the next line would be lost.
    if (!alnum) {
      while (c != '\n' && (c = std::getc(fp)) != EOF) {
      }
      continue;
    }
    // Rows are joined by their whole name: two long names that share their first characters stay
    // two sequences (the second of their cut names is then dropped as a duplicate, with a message).
    word.clear();
    for (; c != EOF && !std::isspace(c); c = std::getc(fp)) word += static_cast<char>(c);
    // A name already seen leads back to its row; a new one gets the next index, so the sequences
    // keep the order in which they first appear.
    int32_t *slot = index.get(word.c_str());
    int k;
    if (slot) {
      k = *slot;
    } else {
      k = static_cast<int>(names.size());
      index.put(word.c_str(), k);
      if (word.size() > static_cast<size_t>(MA_MAX_NAME)) report_cut_name(__func__, word.c_str());
      names.push_back(word.substr(0, MA_MAX_NAME));
      rows.emplace_back();
    }
    std::vector<uint8_t> &row = rows[static_cast<size_t>(k)];
    // Blanks, digits and other symbols are ignored, so residue counts printed at the end of a line
    // do not lengthen the row.
    for (; c != EOF && c != '\n'; c = std::getc(fp)) {
      if (c == '.' || c == '~')
        row.push_back(gap);
      else if (c == '-' || is_letter(c))
        row.push_back(table[c]);
    }
  }
  if (names.empty()) return nullptr;
  // The check runs before the record is allocated, so returning null leaves nothing to release.
  for (const std::vector<uint8_t> &r : rows)
    if (r.size() != rows[0].size()) {
      qn_report(__func__, "fail to parse ALN format.\n");
      return nullptr;
    }
  SeqAlign *ma = ma_new();
  int n = static_cast<int>(names.size());
  // The arrays are exactly full. A later ma_add_to_ma would grow them and create the missing gene
  // and comment arrays.
  ma->n = ma->max = n;
  ma->len = static_cast<int>(rows[0].size());
  ma->is_nucl = is_nucl;
  ma->name = static_cast<char **>(std::malloc(sizeof(char *) * static_cast<size_t>(n)));
  ma->seq = static_cast<uint8_t **>(std::malloc(sizeof(uint8_t *) * static_cast<size_t>(n)));
  for (int i = 0; i < n; ++i) {
    ma->name[i] = dup_str(names[static_cast<size_t>(i)].c_str());
    const std::vector<uint8_t> &r = rows[static_cast<size_t>(i)];
    ma->seq[i] = static_cast<uint8_t *>(std::malloc(r.size() + 1));
    if (!r.empty()) std::memcpy(ma->seq[i], r.data(), r.size());
    ma->seq[i][r.size()] = 0;
  }
  cpp_check_align_name(ma);
  return ma;
}

// A negative format means guess, 0 means FASTA and a positive one CLUSTAL W. Only the CLUSTAL path
// can return null, so callers have to check when that format is possible.
SeqAlign *ma_load_alignment(std::FILE *fp, int is_nucl, int format) {
  if (format < 0) {
    int c = std::getc(fp);
    // One byte is enough for the guess: 'C' begins the CLUSTAL title. Putting it back leaves the
    // stream as the chosen reader expects it, and that works on pipes too. An empty stream is
    // treated as FASTA.
    if (c != EOF) std::ungetc(c, fp);
    format = c == 'C' ? 1 : 0;
  }
  return format > 0 ? ma_read_aln_alignment(fp, is_nucl) : ma_read_alignment(fp, is_nucl);
}

// Writes 60 residues per line, so 130 residues take lines of 60, 60 and 10. A length of 0 or -1
// leaves the header alone. Returns the number of sequences written.
int ma_write_fasta(std::FILE *fp, const SeqAlign *ma) {
  int written = 0;
  std::string line;
  for (int i = 0; i < ma->n; ++i) {
    std::fprintf(fp, ">%s", ma->name[i]);
    // The gene is not written separately: ma_add_to_ma took it from the first word of this comment
    // and will find it there again on reading.
    if (ma->comment && ma->comment[i]) std::fprintf(fp, " %s", ma->comment[i]);
    std::fputc('\n', fp);
    std::fflush(fp);
    for (int s = 0; s < ma->len; s += 60) {
      line.clear();
      for (int j = s; j < ma->len && j < s + 60; ++j) line += decode(ma, ma->seq[i][j]);
      line += '\n';
      std::fputs(line.c_str(), fp);
      std::fflush(fp);
    }
    ++written;
  }
  return written;
}

static constexpr int kAlnMinResidues = 50;

void ma_write_aln(std::FILE *fp, const SeqAlign *ma) {
  // The leading 'C' is what ma_load_alignment looks for when it guesses the format.
  std::fputs("CLUSTAL W (1.83) multiple sequence alignment\n\n", fp);
  ColumnQuality *q = ma_column_quality(ma);
  int L = 0;
  for (int i = 0; i < ma->n; ++i) {
    int l = static_cast<int>(std::strlen(ma->name[i]));
    if (l > L) L = l;
  }
  // Lines are 80 characters wide while that leaves room for 50 residues; longer names widen the
  // line instead, since a block of a few residues would repeat every name for each of them.
  int W = 79 - L > kAlnMinResidues ? 79 - L : kAlnMinResidues;
  std::string line;
  for (int s = 0; s < ma->len; s += W) {
    int e = s + W < ma->len ? s + W : ma->len;
    std::fputc('\n', fp);
    for (int i = 0; i < ma->n; ++i) {
      line.clear();
      for (int j = s; j < e; ++j) line += decode(ma, ma->seq[i][j]);
      // Padding to L + 1 leaves at least one blank after the longest name, which the reader needs
      // to tell name from residues.
      std::fprintf(fp, "%-*s%s\n", L + 1, ma->name[i], line.c_str());
    }
    if (!ma->is_nucl) {
      line.clear();
      // Scores run from 0 to 100. 100 prints as '*' because its tens would need two digits; 57
      // prints as '5'. The row starts with a blank, so ma_read_aln_alignment skips it.
      for (int j = s; j < e; ++j) line += q->score[j] == 100 ? '*' : static_cast<char>('0' + q->score[j] / 10);
      std::fprintf(fp, "%-*s%s", L + 1, " ", line.c_str());
    }
    std::fputc('\n', fp);
  }
  ma_free_quality(q);
}

// Collects what a writer prints into a string.
template <class F>
static std::string to_text(F write) {
  char *buf = nullptr;
  size_t len = 0;
  std::FILE *f = open_memstream(&buf, &len);
  write(f);
  // The stream must be closed before buf and len are used, since open_memstream settles them only
  // on a flush or close. The buffer then belongs to this function and is freed after copying.
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

std::string ma_fasta_text(const SeqAlign *ma) {
  return to_text([ma](std::FILE *f) { ma_write_fasta(f, ma); });
}

std::string ma_aln_text(const SeqAlign *ma) {
  return to_text([ma](std::FILE *f) { ma_write_aln(f, ma); });
}

// Scores each column by how close its residues lie to the column's average substitution profile,
// smooths those scores along the alignment, then rates each sequence over the columns that did
// well. The caller releases the result with ma_free_quality. An empty alignment gives valid zeroed
// arrays, because each is allocated with one spare entry.
ColumnQuality *ma_column_quality(const SeqAlign *ma) {
  ColumnQuality *q = static_cast<ColumnQuality *>(std::calloc(1, sizeof(ColumnQuality)));
  int n = ma->n, len = ma->len > 0 ? ma->len : 0;
  q->n = n;
  q->len = len;
  q->score = static_cast<int *>(std::calloc(static_cast<size_t>(len) + 1, sizeof(int)));
  q->seq_score = static_cast<double *>(std::calloc(static_cast<size_t>(n) + 1, sizeof(double)));
  if (n == 0 || len == 0) return q;

  // BLOSUM62 shifted to be non-negative, with the gap scoring 0 against residues, 4 against gaps.
  int M[23][23];
  for (int a = 0; a < 23; ++a)
    for (int b = 0; b < 23; ++b)
      M[a][b] = (a < 22 && b < 22) ? ma_blosum62[a][b] + 4 : (a == 22 && b == 22) ? 4 : 0;
  // Codon codes have no row; they score as unknown residues.
  auto code_at = [ma](int i, int j) -> int { int c = ma->seq[i][j]; return c > 22 ? MA_AA_X : c; };

  std::vector<int> raw(static_cast<size_t>(len)), non_gap(static_cast<size_t>(len));
  int count[23];
  double x[22], d[23];
  for (int j = 0; j < len; ++j) {
    std::memset(count, 0, sizeof count);
    for (int i = 0; i < n; ++i) ++count[code_at(i, j)];
    int present[22], n_present = 0;  // integer sums, so skipping absent codes changes nothing
    for (int l = 0; l < 22; ++l)
      if (count[l]) present[n_present++] = l;
    for (int k = 0; k < 22; ++k) {
      int s = 0;
      for (int p = 0; p < n_present; ++p) s += M[k][present[p]] * count[present[p]];
      // x[k] is the mean score of residue k against the column. Dividing by all n sequences lets
      // gaps, which add 0, pull the profile down.
      x[k] = static_cast<double>(s) / n;
    }
    for (int c = 0; c < 22; ++c) {
      if (!count[c]) continue;
      double t = 0;
      for (int k = 0; k < 22; ++k) t += (x[k] - M[c][k]) * (x[k] - M[c][k]);
      // d[c] is the Euclidean distance between residue c's own matrix row and the column profile.
      // It is 0 when the whole column is c, and grows with disagreement and with gaps.
      d[c] = std::sqrt(t);
    }
    int m = n - count[MA_AA_GAP];
    double S = 0;
    for (int i = 0; i < n; ++i) {
      int c = code_at(i, j);
      if (c != MA_AA_GAP) S += d[c];
    }
    non_gap[static_cast<size_t>(j)] = m;
    // The mean distance of the residues becomes a 0..100 score, scaled by the share of non-gaps. A
    // gapless column of A scores 100; three A and one gap have a mean distance of about 4.05, and
    // exp(-1.01) * 100 * 3 / 4 rounds to 27. An all-gap column is set to 0 to avoid dividing by m
    // = 0.
    raw[static_cast<size_t>(j)] = m == 0 ? 0 : static_cast<int>(std::exp(-(S / m) * 0.25) * 100 * m / n + 0.5);
  }
  for (int j = 0; j < len; ++j) q->score[j] = raw[static_cast<size_t>(j)];
  // Fewer than five columns cannot fill the window and keep their raw scores, as do the first two
  // and last two columns of longer alignments.
  if (len > 4) {
    const double third = 1.0 / 3.0, two_thirds = 2.0 / 3.0;
    for (int e = 2; e <= len - 3; ++e) {
      const int *s = raw.data();
      // The weights 1/3, 2/3, 1, 2/3, 1/3 add up to 3, hence the division, and the result stays
      // within 0..100. Reading from raw keeps already smoothed neighbours out of the sum. Raw
      // scores 0, 0, 90, 0, 0 give 30 in the middle.
      int v = static_cast<int>((s[e - 2] * third + s[e - 1] * two_thirds + s[e] + s[e + 1] * two_thirds +
                                s[e + 2] * third) / 3 + 0.5);
      // Good neighbours must not lift a column that is mostly gaps: below one third residues it is
      // capped at 9, which also excludes it from the sequence scores. Exactly one third is not
      // capped, as the constant lies just under 1/3.
      if (v > 9 && static_cast<double>(non_gap[static_cast<size_t>(e)]) / n < 0.3333333) v = 9;
      q->score[e] = v;
    }
  }
  for (int j = 0; j < len; ++j) {
    // The cut matches the cap of 9 above, so sparse and poorly aligned columns do not influence
    // which splice form ma_filter keeps.
    if (q->score[j] <= 9) continue;
    std::memset(count, 0, sizeof count);
    for (int i = 0; i < n; ++i) ++count[code_at(i, j)];
    for (int c = 0; c < 23; ++c) {
      if (!count[c]) continue;
      int s = 0;
      // Subtracting 4 restores the plain BLOSUM62 values and makes a gap against a residue cost
      // -4, a gap against a gap 0. For three A and one gap, each A earns (3 * 4 - 4) / 4 = 2 and
      // the gap (3 * -4) / 4 = -3. d is reused here for these means.
      for (int l = 0; l < 23; ++l) s += (M[c][l] - 4) * count[l];
      d[c] = static_cast<double>(s) / n;
    }
    for (int i = 0; i < n; ++i) q->seq_score[i] += d[code_at(i, j)];
  }
  return q;
}

void ma_free_quality(ColumnQuality *q) {
  if (!q) return;
  std::free(q->score);
  std::free(q->seq_score);
  std::free(q);
}

// Packs each nucleotide triple into one codon code, or into its amino acid when translate is set;
// out needs len / 3 bytes. Returns 0 on success, 1 when len is not a multiple of 3, and 2 when a
// codon mixes gaps and nucleotides. On 2, the codons before the bad one have already been written.
int ma_trans_seq(const uint8_t *nt, int len, uint8_t *out, int translate) {
  if (len % 3 != 0) return 1;
  for (int i = 0; i < len; i += 3) {
    uint8_t c1 = nt[i], c2 = nt[i + 1], c3 = nt[i + 2];
    uint8_t code;
    // Gaps are tested before unknown nucleotides because the gap code is also above 3; otherwise a
    // split codon would pass as unknown instead of failing.
    if (c1 == MA_NT_GAP) {
      if (c2 != MA_NT_GAP || c3 != MA_NT_GAP) return 2;
      code = MA_CODON_GAP;
    } else if (c2 == MA_NT_GAP || c3 == MA_NT_GAP) {
      return 2;
    } else if (c1 > 3 || c2 > 3 || c3 > 3) {
      code = MA_CODON_N;
    } else {
      code = static_cast<uint8_t>(16 * c1 + 4 * c2 + c3);
    }
    out[i / 3] = translate ? ma_codon_to_aa[code] : code;
  }
  return 0;
}

// Builds a new record of codons or amino acids with copied names, genes and comments, leaving the
// nucleotide rows unchanged. Returns null after a report if the input is not a nucleotide
// alignment of whole codons, or if a gap splits a codon in any sequence.
SeqAlign *ma_trans_align(SeqAlign *ma, int translate) {
  if (ma->len < 0 || ma->len % 3 != 0 || !ma->is_nucl) {
    qn_report(__func__, "not seem to be a nucleotide alignment (%d).\n", ma->len);
    return nullptr;
  }
  SeqAlign *r = ma_new();
  int n = ma->n;
  // At least one slot is requested, since calloc of zero bytes may return null.
  size_t sz = static_cast<size_t>(n > 0 ? n : 1);
  r->max = n;
  r->len = ma->len / 3;
  r->is_nucl = 0;
  r->name = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  r->seq = static_cast<uint8_t **>(std::calloc(sz, sizeof(uint8_t *)));
  // The arrays are created only when the source has them, so a missing gene array still means that
  // no genes are known.
  if (ma->gene) r->gene = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  if (ma->comment) r->comment = static_cast<char **>(std::calloc(sz, sizeof(char *)));
  for (int i = 0; i < n; ++i) {
    uint8_t *s = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(r->len) + 1));
    s[r->len] = 0;
    r->name[i] = dup_str(ma->name[i]);
    r->seq[i] = s;
    if (r->gene) r->gene[i] = dup_str(ma->gene[i]);
    if (r->comment) r->comment[i] = dup_str(ma->comment[i]);
    r->n = i + 1;  // so a partial result releases what it holds
    if (ma_trans_seq(ma->seq[i], ma->len, s, translate) != 0) {
      qn_report(__func__, "phase error in translating %s\n", ma->name[i]);
      ma_free(r);
      return nullptr;
    }
  }
  // ma_free does not release this, so the nucleotide alignment must outlive any use of the
  // pointer.
  r->source = ma;  // borrowed
  return r;
}
