// tests/ml/test_model.cpp: model names, set-up and transition probabilities of the ML engine.
#include <gtest/gtest.h>

#include <string>

#include "ml/ml_error.h"
#include "ml/model.h"

namespace {

MlModelPtr default_model() {
  MlModelPtr m(ml_new_model());
  ml_model_defaults(m.get());
  return m;
}

// Message of the MlError a call throws, or "" when it returns.
template <class F>
std::string fatal_text(F f) {
  try {
    f();
  } catch (const MlError &e) {
    return e.what();
  }
  return "";
}

struct NtNameCase {
  const char *name, *tstv;
  int code, opt_kappa, opt_lambda;
  double kappa;
};
const NtNameCase kNtNames[] = {
    {"JC69", "e", ML_JC69, 0, 0, 4.0}, {"K2P", "e", ML_K2P, 1, 0, 4.0},
    {"K2P", "2.5", ML_K2P, 0, 0, 2.5}, {"F81", "e", ML_F81, 0, 0, 4.0},
    {"HKY", "e", ML_HKY, 1, 0, 4.0},   {"F84", "0.2", ML_F84, 0, 0, 0.2},
    {"TN93", "e", ML_TN93, 1, 1, 4.0}, {"TN93", "3", ML_TN93, 0, 0, 3.0},
    {"GTR", "e", ML_GTR, 0, 0, 4.0},
};

TEST(MlModelNames, NucleotideNamesGiveCodesAndSwitches) {
  for (const NtNameCase &c : kNtNames) {
    SCOPED_TRACE(std::string(c.name) + " " + c.tstv);
    MlModelPtr m = default_model();
    std::string name;
    ml_parse_nt_model(m.get(), &name, c.name, c.tstv);
    EXPECT_EQ(m->model_code, c.code);
    EXPECT_EQ(m->n_states, 4);
    EXPECT_EQ(m->is_aa, 0);
    EXPECT_EQ(m->opt.opt_kappa, c.opt_kappa);
    EXPECT_EQ(m->opt.opt_lambda, c.opt_lambda);
    EXPECT_DOUBLE_EQ(m->kappa, c.kappa);
    EXPECT_EQ(name, c.name);
  }
}

TEST(MlModelNames, AminoAcidNamesInOrder) {
  const char *names[] = {"Dayhoff", "JTT", "MtREV", "WAG", "DCMut",
                         "RtREV", "CpREV", "VT", "Blosum62", "MtMam"};
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(names[i]);
    MlModelPtr m = default_model();
    m->opt.opt_lambda = 1;
    std::string name;
    ml_parse_aa_model(m.get(), &name, names[i]);
    EXPECT_EQ(m->model_code, ML_DAYHOFF + i);
    EXPECT_EQ(m->n_states, 20);
    EXPECT_EQ(m->is_aa, 1);
    EXPECT_EQ(m->opt.opt_lambda, 0);
    EXPECT_EQ(name, names[i]);
  }
}

TEST(MlModelNames, RejectedNamesAndRatios) {
  struct Bad {
    bool aa;
    const char *name, *tstv, *message;
  };
  const Bad cases[] = {
      {false, "hky", "e", "\nUnknown model \n"},        {false, "HKY85", "e", "\nUnknown model \n"},
      {false, "WAG", "e", "\nUnknown model \n"},        {false, "", "e", "\nUnknown model \n"},
      {true, "wag", nullptr, "\nUnknown model name\n"}, {true, "HKY", nullptr, "\nUnknown model name\n"},
      {false, "HKY", "0", "\nThe ts/tv ratio should be a positive number\n"},
      {false, "HKY", "-1.5", "\nThe ts/tv ratio should be a positive number\n"},
      {false, "K2P", "abc", "\nThe ts/tv ratio should be a positive number\n"},
      {false, "K2P", "0.000000", "\nThe ts/tv ratio should be a positive number\n"},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.name);
    MlModelPtr m = default_model();
    std::string name;
    std::string text = fatal_text([&] {
      if (c.aa)
        ml_parse_aa_model(m.get(), &name, c.name);
      else
        ml_parse_nt_model(m.get(), &name, c.name, c.tstv);
    });
    EXPECT_EQ(text, c.message);
  }
}

TEST(MlModelRateClasses, ClassesFromCustomText) {
  struct Case {
    const char *custom;
    int n_class;
    std::vector<std::vector<int>> members;
  };
  const Case cases[] = {
      {"000000", 1, {{0, 1, 2, 3, 4, 5}}},
      {"012345", 6, {{0}, {1}, {2}, {3}, {4}, {5}}},
      {"010020", 3, {{0, 2, 3, 5}, {1}, {4}}},
      {"abcabc", 3, {{0, 3}, {1, 4}, {2, 5}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.custom);
    MlModelPtr m = default_model();
    m->custom = c.custom;
    ml_rate_classes(m.get());
    ASSERT_EQ(m->n_rr_class, c.n_class);
    for (int k = 0; k < c.n_class; k++) {
      std::vector<int> got(m->rr_class[k], m->rr_class[k] + m->rr_class_size[k]);
      EXPECT_EQ(got, c.members[static_cast<size_t>(k)]) << "class " << k;
    }
  }
}

TEST(MlModelCopy, CopyOwnsItsExchangeRates) {
  MlModelPtr m = default_model();
  m->model_code = ML_GTR;
  m->gtr_rates[1] = 3.5;
  MlModelPtr c(ml_copy_model(m.get()));
  for (int i = 0; i < 6; i++) EXPECT_EQ(c->rr[i], &c->gtr_rates[i]);
  EXPECT_EQ(*c->rr[1], 3.5);
  *c->rr[1] = 7.0;  // the optimiser writes through rr
  EXPECT_EQ(m->gtr_rates[1], 3.5);
}

}  // namespace
