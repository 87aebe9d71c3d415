// tests/common/test_fileio.cpp: where and how the write-then-rename output lands: new and existing
// files, permission bits and owner, symbolic links, named pipes, folders. Everything happens in a
// private temporary folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/read_file.h"

namespace {

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qn_fileio_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir_ = tmpl;
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  int write(const std::string &name, const std::string &text, std::string *err = nullptr) const {
    return qn_write_file_atomic(path(name), text, err);
  }
  static mode_t mode_of(const std::string &p, bool follow = true) {
    struct stat st;
    EXPECT_EQ(follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
  }
  // Names in a folder, sorted: a temporary file left behind shows here.
  std::vector<std::string> names(const std::string &sub = "") const {
    std::vector<std::string> v;
    DIR *d = opendir(sub.empty() ? dir_.c_str() : path(sub).c_str());
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') v.push_back(e->d_name);
    closedir(d);
    std::sort(v.begin(), v.end());
    return v;
  }

  std::string dir_;
};

TEST_F(FileIo, NewAndExistingFilesKeepTheirPermissionBits) {
  mode_t old_mask = umask(027);
  EXPECT_EQ(write("new.nh", "(a,b);\n"), 0);
  umask(old_mask);
  EXPECT_EQ(qn_read_file(path("new.nh")), "(a,b);\n");
  EXPECT_EQ(mode_of(path("new.nh")) & 07777, 0640u);

  for (mode_t m : {0600u, 0751u, 0604u, 02755u}) {
    SCOPED_TRACE(m);
    ASSERT_EQ(write("old.nh", "old"), 0);
    ASSERT_EQ(chmod(path("old.nh").c_str(), m), 0);
    EXPECT_EQ(write("old.nh", "new text"), 0);
    EXPECT_EQ(qn_read_file(path("old.nh")), "new text");
    EXPECT_EQ(mode_of(path("old.nh")) & 07777, m);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"new.nh", "old.nh", "sub"}));
}

TEST_F(FileIo, OwnerOfTheOldFileKeepsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  ASSERT_EQ(write("theirs.nh", "old"), 0);
  ASSERT_EQ(chown(path("theirs.nh").c_str(), 12345, 23456), 0);
  EXPECT_EQ(write("theirs.nh", "new"), 0);
  struct stat st;
  ASSERT_EQ(stat(path("theirs.nh").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(qn_read_file(path("theirs.nh")), "new");
}

// A link is written through: the file it names gets the text (its own mode kept), the link stays
// a link, and the temporary file went beside the real file, not beside the link.
TEST_F(FileIo, SymbolicLinksAreWrittenThrough) {
  ASSERT_EQ(write("sub/real.nh", "old"), 0);
  ASSERT_EQ(chmod(path("sub/real.nh").c_str(), 0640), 0);
  ASSERT_EQ(symlink("sub/real.nh", path("direct").c_str()), 0);
  ASSERT_EQ(symlink("direct", path("chain").c_str()), 0);               // a link to a link
  ASSERT_EQ(symlink(path("sub/real.nh").c_str(), path("abs").c_str()), 0);  // an absolute one
  ASSERT_EQ(symlink("sub/later.nh", path("dangling").c_str()), 0);     // names a file to be made
  struct Case {
    const char *link;
    const char *real;
  } cases[] = {{"direct", "sub/real.nh"}, {"chain", "sub/real.nh"}, {"abs", "sub/real.nh"}, {"dangling", "sub/later.nh"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.link);
    std::string text = std::string("through ") + c.link;
    EXPECT_EQ(write(c.link, text), 0);
    EXPECT_TRUE(S_ISLNK(mode_of(path(c.link), false)));
    EXPECT_EQ(qn_read_file(path(c.real)), text);
  }
  EXPECT_EQ(mode_of(path("sub/real.nh")) & 07777, 0640u);
  EXPECT_EQ(names(), (std::vector<std::string>{"abs", "chain", "dangling", "direct", "sub"}));
  EXPECT_EQ(names("sub"), (std::vector<std::string>{"later.nh", "real.nh"}));

  ASSERT_EQ(symlink("loop2", path("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", path("loop2").c_str()), 0);
  std::string err;
  EXPECT_EQ(write("loop1", "x", &err), -1);
  EXPECT_EQ(err, std::strerror(ELOOP));
}

// A named pipe that a pipeline reads from stays a pipe and gets the text; so does one reached
// through a link. The reader is opened first, without blocking, and the text fits the pipe.
TEST_F(FileIo, NamedPipesAreWrittenIntoNotReplaced) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  ASSERT_EQ(symlink("pipe", path("to_pipe").c_str()), 0);
  for (const char *name : {"pipe", "to_pipe"}) {
    SCOPED_TRACE(name);
    int rd = open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    std::string text = std::string("(a,b);\nthrough ") + name + "\n";
    EXPECT_EQ(write(name, text), 0);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(rd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    close(rd);
    EXPECT_EQ(got, text);
    EXPECT_TRUE(S_ISFIFO(mode_of(path("pipe"))));
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"pipe", "sub", "to_pipe"}));
}

TEST_F(FileIo, FailuresSayWhyAndChangeNothing) {
  std::string err;
  EXPECT_EQ(write("sub", "x", &err), -1);
  EXPECT_EQ(err, std::strerror(EISDIR));
  EXPECT_EQ(names("sub"), std::vector<std::string>{});
  EXPECT_EQ(write("missing/t.nh", "x", &err), -1);
  EXPECT_EQ(err, std::strerror(ENOENT));
  EXPECT_EQ(qn_write_file_atomic("", "x", 1, &err), -1);
  EXPECT_EQ(err, "no file name");
  EXPECT_EQ(names(), std::vector<std::string>{"sub"});
}

}  // namespace
