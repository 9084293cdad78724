// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// exec_cat_file: chunking, binary content, every failure it reports, a copy
// onto itself, and its file kept from other threads' children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kelmar_utils.h"
#include "test_support.h"

namespace kelmar_test {
namespace {

// An unbuffered stream that records the size of every write it is handed,
// so each fwrite of the copier shows as one entry.
class RecordingStream {
 public:
  RecordingStream() {
    const cookie_io_functions_t io{nullptr, &RecordingStream::write, nullptr, nullptr};
    stream_ = fopencookie(this, "w", io);
    setvbuf(stream_, nullptr, _IONBF, 0);
  }
  ~RecordingStream() { std::fclose(stream_); }
  RecordingStream(const RecordingStream &) = delete;
  RecordingStream &operator=(const RecordingStream &) = delete;

  [[nodiscard]] FILE *get() const { return stream_; }
  std::vector<std::size_t> writes;
  std::string bytes;

 private:
  static ssize_t write(void *cookie, const char *data, std::size_t size) {
    auto *self = static_cast<RecordingStream *>(cookie);
    self->writes.push_back(size);
    self->bytes.append(data, size);
    return static_cast<ssize_t>(size);
  }
  FILE *stream_ = nullptr;
};

std::string binary_content(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>((i * 7 + 13) % 256);  // NULs, CRs and bytes above 127
  }
  return content;
}

class CatFileTest : public ::testing::Test {
 protected:
  void SetUp() override { fds_before_ = count_open_fds(); }
  void TearDown() override { EXPECT_EQ(count_open_fds(), fds_before_); }
  TempDir dir_;
  int fds_before_ = 0;
};

struct ChunkCase {
  std::size_t size;
  std::vector<std::size_t> writes;
};

void PrintTo(const ChunkCase &c, std::ostream *os) { *os << c.size << " bytes"; }

std::vector<std::size_t> chunks_then(std::size_t whole, std::size_t rest) {
  std::vector<std::size_t> writes(whole, 256);
  writes.push_back(rest);
  return writes;
}

class ChunkTest : public CatFileTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ChunkTest, CopiesInWholeChunksThenTheRest) {
  const ChunkCase &c = GetParam();
  const std::string path = dir_.file("source");
  const std::string content = binary_content(c.size);
  write_file(path, content);
  RecordingStream out;
  EXPECT_EQ(exec_cat_file(path.c_str(), out.get()), 0);
  EXPECT_EQ(out.writes, c.writes);
  EXPECT_EQ(out.bytes, content);
  EXPECT_FALSE(std::ferror(out.get()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkTest,
                         ::testing::Values(ChunkCase{0, {}}, ChunkCase{1, {1}},
                                           ChunkCase{255, {255}}, ChunkCase{256, {256}},
                                           ChunkCase{300, {256, 44}}, ChunkCase{512, {256, 256}},
                                           ChunkCase{513, {256, 256, 1}},
                                           ChunkCase{70000, chunks_then(273, 112)}),
                         [](const auto &info) { return std::to_string(info.param.size); });

TEST_F(CatFileTest, LeavesTheCallersStreamUnflushedAndOpen) {
  const std::string path = dir_.file("source");
  write_file(path, "abc");
  FILE *out = std::fopen(dir_.file("out").c_str(), "w");
  std::fputs("before:", out);
  EXPECT_EQ(exec_cat_file(path.c_str(), out), 0);
  EXPECT_EQ(read_file(dir_.file("out")), "");  // still in out's buffer
  std::fputs(":after", out);
  std::fclose(out);
  EXPECT_EQ(read_file(dir_.file("out")), "before:abc:after");
}

TEST_F(CatFileTest, NullArgumentsDoNothingAndGiveZero) {
  RecordingStream out;
  EXPECT_EQ(exec_cat_file(nullptr, out.get()), 0);
  EXPECT_EQ(exec_cat_file(dir_.file("missing").c_str(), nullptr), 0);
  EXPECT_EQ(exec_cat_file(nullptr, nullptr), 0);
  EXPECT_EQ(out.bytes, "");
}

TEST_F(CatFileTest, FailuresGiveMinusOneWithNothingWritten) {
  write_file(dir_.file("locked"), "secret");
  chmod(dir_.file("locked").c_str(), 0);
  const std::string cases[] = {dir_.file("missing"), "", dir_.path(),
                               geteuid() == 0 ? dir_.file("missing") : dir_.file("locked")};
  for (const std::string &path : cases) {
    RecordingStream out;
    EXPECT_EQ(exec_cat_file(path.c_str(), out.get()), -1) << '"' << path << '"';
    EXPECT_EQ(out.bytes, "") << path;
  }
}

TEST_F(CatFileTest, ShortWriteStopsTheCopyAndGivesMinusOne) {
  const std::string path = dir_.file("source");
  write_file(path, binary_content(1000));
  write_file(dir_.file("readonly"), "");
  FILE *read_only = std::fopen(dir_.file("readonly").c_str(), "r");
  EXPECT_EQ(exec_cat_file(path.c_str(), read_only), -1);
  EXPECT_TRUE(std::ferror(read_only));
  std::fclose(read_only);
  EXPECT_EQ(read_file(dir_.file("readonly")), "");
}

TEST_F(CatFileTest, SizeIsNeverConsulted) {
  // /proc files report a size of 0 but have content.
  struct stat info {};
  ASSERT_EQ(stat("/proc/self/status", &info), 0);
  ASSERT_EQ(info.st_size, 0);
  RecordingStream out;
  EXPECT_EQ(exec_cat_file("/proc/self/status", out.get()), 0);
  EXPECT_EQ(out.bytes.rfind("Name:", 0), 0U) << out.bytes.substr(0, 40);
}

// A custom stream that takes `accepts` bytes and then fails every write,
// setting `error` as errno (0: none, as a cookie may). `fail_first` fails
// the first write only, to hand the caller a stream whose error indicator
// is already set.
class FailingStream {
 public:
  FailingStream(std::size_t accepts, int error, bool unbuffered, bool fail_first = false)
      : accepts_(accepts), error_(error), fail_first_(fail_first) {
    const cookie_io_functions_t io{nullptr, &FailingStream::write, nullptr, nullptr};
    stream_ = fopencookie(this, "w", io);
    if (unbuffered) {
      setvbuf(stream_, nullptr, _IONBF, 0);
    }
  }
  ~FailingStream() { std::fclose(stream_); }
  FailingStream(const FailingStream &) = delete;
  FailingStream &operator=(const FailingStream &) = delete;

  [[nodiscard]] FILE *get() const { return stream_; }
  std::string bytes;

 private:
  static ssize_t write(void *cookie, const char *data, std::size_t size) {
    auto *self = static_cast<FailingStream *>(cookie);
    if (self->fail_first_) {
      self->fail_first_ = false;
      return -1;
    }
    const std::size_t room = self->accepts_ - self->bytes.size();
    if (room == 0) {
      if (self->error_ != 0) {
        errno = self->error_;
      }
      return -1;
    }
    const std::size_t taken = size < room ? size : room;  // a short count part-way
    self->bytes.append(data, taken);
    return static_cast<ssize_t>(taken);
  }
  std::size_t accepts_;
  int error_;
  bool fail_first_;
  FILE *stream_ = nullptr;
};

constexpr int kCallersErrno = EDOM;

struct WriteFailureCase {
  const char *name;
  std::size_t size;     // of the file copied
  std::size_t accepts;  // bytes the stream takes before it fails
  int error;            // what the stream's write sets, 0 for nothing
  bool unbuffered;
  int want_errno;
};

void PrintTo(const WriteFailureCase &c, std::ostream *os) { *os << c.name; }

class WriteFailureTest : public CatFileTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, GivesMinusOneWithAnErrnoOfItsOwn) {
  const WriteFailureCase &c = GetParam();
  const std::string path = dir_.file("source");
  const std::string content = binary_content(c.size);
  write_file(path, content);
  FailingStream out(c.accepts, c.error, c.unbuffered);
  errno = kCallersErrno;
  EXPECT_EQ(exec_cat_file(path.c_str(), out.get()), -1);
  EXPECT_EQ(errno, c.want_errno) << std::strerror(errno);
  EXPECT_EQ(out.bytes, content.substr(0, c.accepts));
#ifdef __GLIBC__
  // glibc also marks the stream when a write takes part of a flush; musl does not.
  EXPECT_TRUE(std::ferror(out.get()));
#endif
}

// An unbuffered stream gets each chunk in one write; a buffered one fails
// when a full buffer is flushed, inside a later fwrite. A write that takes
// part of what it is handed returns that short count and sets no errno.
INSTANTIATE_TEST_SUITE_P(
    Streams, WriteFailureTest,
    ::testing::Values(WriteFailureCase{"FirstWriteFailsSayingNothing", 1000, 0, 0, true, EIO},
                      WriteFailureCase{"FirstWriteFailsWithItsOwnErrno", 1000, 0, ENOSPC, true,
                                       ENOSPC},
                      WriteFailureCase{"PartWayThroughTheSecondChunk", 1000, 300, 0, true, EIO},
                      WriteFailureCase{"UnbufferedAfterTwoChunks", 65536, 512, 0, true, EIO},
                      WriteFailureCase{"BufferedWithItsOwnErrno", 70000, 0, ENOSPC, false, ENOSPC},
                      // The short count of a flush is the failure, and it says nothing.
                      WriteFailureCase{"BufferedPartWay", 70000, 5000, ENOSPC, false, EIO}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CatFileTest, AnErrorTheCallersStreamAlreadyHadDoesNotCount) {
  const std::string path = dir_.file("source");
  const std::string content = binary_content(1000);
  write_file(path, content);
  FailingStream out(SIZE_MAX, 0, true, true);
  ASSERT_EQ(std::fputc('x', out.get()), EOF);
  ASSERT_TRUE(std::ferror(out.get()));
  errno = kCallersErrno;
  EXPECT_EQ(exec_cat_file(path.c_str(), out.get()), 0);
  EXPECT_EQ(errno, kCallersErrno);
  EXPECT_EQ(out.bytes, content);
}

// The output stream on the very file being copied: a copy that would grow
// it without end (kelmar-run --cat log >>log). Another file, and a device,
// get the copy.
struct SameFileCase {
  const char *name;
  const char *target;  // the output stream's file, in the test's directory
  const char *mode;
  int result;
  int error;                // kCallersErrno: left alone
  const char *want_target;  // the output stream's file afterwards
};

void PrintTo(const SameFileCase &c, std::ostream *os) { *os << c.name; }

class SameFileTest : public CatFileTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, ARegularFileOntoItselfIsRefusedWithNothingWritten) {
  const SameFileCase &c = GetParam();
  const std::string source = dir_.file("source");
  write_file(source, "line\n");
  ASSERT_EQ(link(source.c_str(), dir_.file("link").c_str()), 0);
  write_file(dir_.file("other"), "old\n");
  const std::string target = c.target[0] == '/' ? c.target : dir_.file(c.target);
  FILE *out = std::fopen(target.c_str(), c.mode);
  ASSERT_NE(out, nullptr) << target;
  errno = kCallersErrno;
  EXPECT_EQ(exec_cat_file(c.target[0] == '/' ? c.target : source.c_str(), out), c.result);
  EXPECT_EQ(errno, c.error) << std::strerror(errno);
  std::fclose(out);
  EXPECT_EQ(read_file(target), c.want_target);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SameFileTest,
    ::testing::Values(SameFileCase{"AppendedToItself", "source", "a", -1, EINVAL, "line\n"},
                      SameFileCase{"ThroughAHardLink", "link", "a", -1, EINVAL, "line\n"},
                      SameFileCase{"OverItself", "source", "r+", -1, EINVAL, "line\n"},
                      SameFileCase{"AnotherFile", "other", "a", 0, kCallersErrno, "old\nline\n"},
                      // Not a regular file: no endless copy, so it runs.
                      SameFileCase{"DevNullOntoItself", "/dev/null", "w", 0, kCallersErrno, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A FIFO whose writer the test holds (opened read-write, so that neither
// open blocks), so that a copy stays in progress until the test lets it end.
int make_fifo_writer(const std::string &path) {
  mkfifo(path.c_str(), 0600);
  return open(path.c_str(), O_RDWR | O_CLOEXEC);
}

class FifoCopy {
 public:
  explicit FifoCopy(const TempDir &dir)
      : path_(dir.file("fifo")),
        copy_path_(dir.file("copy")),
        writer_(make_fifo_writer(path_)),
        copy_(std::fopen(copy_path_.c_str(), "we")) {}
  ~FifoCopy() { finish(); }
  FifoCopy(const FifoCopy &) = delete;
  FifoCopy &operator=(const FifoCopy &) = delete;

  [[nodiscard]] const std::string &path() const { return path_; }
  [[nodiscard]] bool ready() const { return writer_ >= 0 && copy_ != nullptr; }

  // Starts the copy on a thread of its own and waits until its file is
  // open, with `first` already read from the FIFO.
  void start(const std::string &first) {
    EXPECT_EQ(::write(writer_, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    copier_ = std::thread([this] { result_ = exec_cat_file(path_.c_str(), copy_); });
    for (int i = 0; i < 5000 && holders() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Descriptors of this process on the FIFO: the test's writer, and the
  // copier's file while it is open.
  [[nodiscard]] int holders() const {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
      count += descriptor_target(fd) == path_ ? 1 : 0;
    }
    return count;
  }
  // Ends the copy: the last writer closes, the copier reads the end.
  void finish() {
    if (writer_ >= 0) {
      close(writer_);
      writer_ = -1;
    }
    if (copier_.joinable()) {
      copier_.join();
    }
    if (copy_ != nullptr) {
      std::fclose(copy_);
      copy_ = nullptr;
    }
  }
  [[nodiscard]] int result() const { return result_; }
  [[nodiscard]] std::string copied() const { return read_file(copy_path_); }

  static std::string descriptor_target(int fd) {
    std::array<char, PATH_MAX> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target.data(), target.size() - 1);
    return n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  std::string copy_path_;
  int writer_ = -1;
  FILE *copy_ = nullptr;
  std::thread copier_;
  int result_ = -2;
};

// The descriptors that the child's shell holds, one "N -> target" a line.
// Returns the call's result, for the caller to check once its own stdout is
// back.
int list_child_descriptors(FILE *in, FILE *out, FILE *err, const char *redirect) {
  Argv argv{"/bin/sh", "-c", std::string("ls -l /proc/$$/fd ") + redirect};
  return exec_cmd_argv_with_io_print(argv.get(), in, out, err, nullptr);
}

TEST_F(CatFileTest, AChildThatAnotherThreadStartsMeanwhileDoesNotHoldTheFile) {
  FifoCopy copy(dir_);
  ASSERT_TRUE(copy.ready());
  copy.start("first\n");
  ASSERT_EQ(copy.holders(), 2) << "the copy did not start";
  const std::string listing_path = dir_.file("listing");
  FILE *listing = std::fopen(listing_path.c_str(), "we");
  EXPECT_EQ(list_child_descriptors(stdin, listing, stderr, ""), 0);
  std::fclose(listing);
  copy.finish();
  EXPECT_EQ(copy.result(), 0);
  EXPECT_EQ(copy.copied(), "first\n");
  const std::string fds = read_file(listing_path);
  EXPECT_NE(fds.find(" 1 -> " + listing_path), std::string::npos) << fds;
  EXPECT_EQ(fds.find(copy.path()), std::string::npos) << fds;
}

// Descriptor 1 closed for the life of the object, as a daemon runs; the
// test's own standard output comes back afterwards.
class ClosedStdout {
 public:
  ClosedStdout() : saved_((std::fflush(stdout), fcntl(1, F_DUPFD_CLOEXEC, 10))) { close(1); }
  ~ClosedStdout() { restore(); }
  ClosedStdout(const ClosedStdout &) = delete;
  ClosedStdout &operator=(const ClosedStdout &) = delete;
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
    }
  }

 private:
  int saved_ = -1;
};

TEST_F(CatFileTest, WithDescriptorOneClosedTheFileLandsThereButNoChildGetsIt) {
  FifoCopy copy(dir_);
  ASSERT_TRUE(copy.ready());
  const std::string listing_path = dir_.file("listing");
  FILE *listing = std::fopen(listing_path.c_str(), "we");
  ASSERT_NE(listing, nullptr);
  std::string on_one;
  int listed = -2;
  {
    ClosedStdout closed;
    copy.start("first\n");
    on_one = FifoCopy::descriptor_target(1);
    // stdout in its own place: the child takes descriptor 1 as inherited.
    listed = list_child_descriptors(stdin, stdout, listing, ">&2");
    copy.finish();
  }
  std::fclose(listing);
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(on_one, copy.path()) << "the copier's file did not land on descriptor 1";
  EXPECT_EQ(copy.result(), 0);
  EXPECT_EQ(copy.copied(), "first\n");
  const std::string fds = read_file(listing_path);
  EXPECT_NE(fds.find(" 2 -> " + listing_path), std::string::npos) << fds;
  EXPECT_EQ(fds.find(copy.path()), std::string::npos) << fds;
}

}  // namespace
}  // namespace kelmar_test
