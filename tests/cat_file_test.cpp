// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// exec_cat_file: chunking, binary content, every failure it reports, a copy
// onto itself, and its file kept from other threads' children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdio_ext.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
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
  bool already_in_error = false;  // the caller's stream comes with its error indicator set
};

void PrintTo(const WriteFailureCase &c, std::ostream *os) { *os << c.name; }

class WriteFailureTest : public CatFileTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(WriteFailureTest, GivesMinusOneWithAnErrnoOfItsOwn) {
  const WriteFailureCase &c = GetParam();
  const std::string path = dir_.file("source");
  const std::string content = binary_content(c.size);
  write_file(path, content);
  FailingStream out(c.accepts, c.error, c.unbuffered, c.already_in_error);
  if (c.already_in_error) {
    ASSERT_EQ(std::fputc('x', out.get()), EOF);
    ASSERT_TRUE(std::ferror(out.get()));
  }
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
    ::testing::Values(
        WriteFailureCase{"FirstWriteFailsSayingNothing", 1000, 0, 0, true, EIO},
        WriteFailureCase{"FirstWriteFailsWithItsOwnErrno", 1000, 0, ENOSPC, true, ENOSPC},
        WriteFailureCase{"PartWayThroughTheSecondChunk", 1000, 300, 0, true, EIO},
        WriteFailureCase{"UnbufferedAfterTwoChunks", 65536, 512, 0, true, EIO},
        WriteFailureCase{"BufferedWithItsOwnErrno", 70000, 0, ENOSPC, false, ENOSPC},
        // The short count of a flush is the failure, and it says nothing.
        WriteFailureCase{"BufferedPartWay", 70000, 5000, ENOSPC, false, EIO},
        // The indicator tells nothing here: only the short count
        // shows that 10 of the 300 bytes were lost.
        WriteFailureCase{"ShortOnAStreamAlreadyInError", 300, 290, 0, true, EIO, true}),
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
  int error;                        // kCallersErrno: left alone
  const char *want_target;          // the output stream's file afterwards
  bool on_descriptor_zero = false;  // the caller closed 0, then opened the stream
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
  const int saved_zero = c.on_descriptor_zero ? fcntl(0, F_DUPFD_CLOEXEC, 10) : -1;
  if (c.on_descriptor_zero) {
    close(0);
  }
  FILE *out = std::fopen(target.c_str(), c.mode);
  const int out_fd = out != nullptr ? fileno(out) : -1;
  errno = kCallersErrno;
  const int result =
      out != nullptr ? exec_cat_file(c.target[0] == '/' ? c.target : source.c_str(), out) : -2;
  const int error = errno;
  if (out != nullptr) {
    std::fclose(out);
  }
  if (saved_zero >= 0) {
    dup2(saved_zero, 0);
    close(saved_zero);
  }
  ASSERT_NE(out, nullptr) << target;
  if (c.on_descriptor_zero) {
    ASSERT_EQ(out_fd, 0);
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(error, c.error) << std::strerror(error);
  EXPECT_EQ(read_file(target), c.want_target);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, SameFileTest,
    ::testing::Values(SameFileCase{"AppendedToItself", "source", "a", -1, EINVAL, "line\n"},
                      SameFileCase{"ThroughAHardLink", "link", "a", -1, EINVAL, "line\n"},
                      SameFileCase{"OverItself", "source", "r+", -1, EINVAL, "line\n"},
                      // Descriptor 0 is a descriptor like any other.
                      SameFileCase{"OnDescriptorZero", "source", "a", -1, EINVAL, "line\n", true},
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

// A standard descriptor closed for the life of the object, as a daemon runs;
// the test's own comes back afterwards.
class ClosedDescriptor {
 public:
  // restore: whether the descriptor comes back when this ends; a stream's
  // own descriptor, closed for good, does not.
  explicit ClosedDescriptor(int fd, bool restore = true)
      : fd_(fd), saved_((std::fflush(nullptr), restore ? fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1)) {
    close(fd_);
  }
  ~ClosedDescriptor() { restore(); }
  ClosedDescriptor(const ClosedDescriptor &) = delete;
  ClosedDescriptor &operator=(const ClosedDescriptor &) = delete;
  void restore() {
    if (saved_ >= 0) {
      dup2(saved_, fd_);
      close(saved_);
      saved_ = -1;
    }
  }

 private:
  int fd_;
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
    ClosedDescriptor closed(1);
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

// A caller's stream with its descriptor closed (kelmar-run --cat f >&-, or
// a stream of its own whose descriptor was closed behind its back): the
// file opened for the copy takes that number, and the stream would write
// into the file being read. The stream has no open file of its own, as
// cat(1) reports it; nothing reaches its buffer. Any number, not only 0-2:
// the caller's own stream lands above them.
struct ClosedStreamCase {
  const char *name;
  int fd;  // 1 and 2: stdout and stderr; kOwnStream: a stream of the caller's own
};

constexpr int kOwnStream = -1;

void PrintTo(const ClosedStreamCase &c, std::ostream *os) { *os << c.name; }

class ClosedStreamTest : public CatFileTest,
                         public ::testing::WithParamInterface<ClosedStreamCase> {};

TEST_P(ClosedStreamTest, StreamWhoseDescriptorIsClosedGivesEbadfWithNothingWritten) {
  const ClosedStreamCase &c = GetParam();
  const std::string path = dir_.file("source");
  write_file(path, "line\n");
  FILE *own = nullptr;
  if (c.fd == kOwnStream) {
    // The lowest free number (3 in a plain process), which the copier's
    // file takes again once it is closed.
    own = fdopen(open("/dev/null", O_WRONLY | O_CLOEXEC), "w");
    ASSERT_NE(own, nullptr);
    ASSERT_GT(fileno(own), 2);
  }
  FILE *stream = own != nullptr ? own : c.fd == 1 ? stdout : stderr;
  int result = -2;
  int error = 0;
  std::size_t pending = 1;
  int file_fd = -2;
  {
    ClosedDescriptor closed(own != nullptr ? fileno(own) : c.fd, own == nullptr);
    errno = kCallersErrno;
    result = exec_cat_file(path.c_str(), stream);
    error = errno;
    pending = __fpending(stream);
    file_fd = fcntl(fileno(stream), F_GETFD);  // -1: the copier closed its file again
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EBADF) << std::strerror(error);
  EXPECT_EQ(pending, 0U);
  EXPECT_FALSE(std::ferror(stream));
  EXPECT_EQ(file_fd, -1);
  EXPECT_EQ(read_file(path), "line\n");
  if (own != nullptr) {
    std::fclose(own);  // its descriptor is long gone: EBADF, nothing else closed
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ClosedStreamTest,
                         ::testing::Values(ClosedStreamCase{"Stdout", 1},
                                           ClosedStreamCase{"Stderr", 2},
                                           ClosedStreamCase{"OwnStreamAboveTwo", kOwnStream}),
                         [](const auto &info) { return std::string(info.param.name); });

void take_signal(int /*signal*/) {}

// A read that fails after delivering some bytes, and a write of those bytes
// that fails too: the copy stops on the read, which says why. The read is
// the copier's wait on a FIFO, interrupted by a signal whose handler does
// not restart it, after the six bytes already there.
TEST_F(CatFileTest, AFailedReadWinsOverTheFailedWriteOfWhatItGave) {
  const std::string fifo = dir_.file("fifo");
  const int writer = make_fifo_writer(fifo);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "first\n", 6), 6);
  struct sigaction action {};
  action.sa_handler = take_signal;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  sigaction(SIGUSR1, &action, &old);
  FailingStream out(0, ENOSPC, true);
  std::atomic<bool> done{false};
  int result = -2;
  int error = 0;
  std::thread copier([&] {
    errno = kCallersErrno;
    result = exec_cat_file(fifo.c_str(), out.get());
    error = errno;
    done = true;
  });
  // A signal that comes before the copier waits only runs the handler; the
  // next one interrupts the wait.
  int sent = 0;
  for (; sent < 500 && !done; ++sent) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_kill(copier.native_handle(), SIGUSR1);
  }
  close(writer);  // ends a copy that the signals never interrupted
  copier.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EINTR) << std::strerror(error) << " after " << sent << " signals";
  EXPECT_EQ(out.bytes, "");
}

// A mount namespace of the calling process's own: as root, or else inside
// a user namespace of its own in which it is root (where the system allows
// unprivileged ones).
bool own_mount_namespace() {
  if (unshare(CLONE_NEWNS) == 0) {
    return true;
  }
  const std::string uid = "0 " + std::to_string(getuid()) + " 1";
  const std::string gid = "0 " + std::to_string(getgid()) + " 1";
  if (errno != EPERM || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return false;
  }
  write_file("/proc/self/setgroups", "deny");
  write_file("/proc/self/uid_map", uid);
  write_file("/proc/self/gid_map", gid);
  return true;
}

// The self-copy check compares the device too: the first file of two tmpfs
// mounts has the same inode number on each. The mounts are made in a child
// process with a mount namespace of its own, so that they vanish with it;
// it reports one line, "skip: ..." where the system refuses them.
std::string copy_between_two_mounts(const TempDir &dir) {
  const std::string a = dir.file("a");
  const std::string b = dir.file("b");
  if (!own_mount_namespace()) {
    return std::string("skip: no mount namespace of its own: ") + std::strerror(errno);
  }
  // The source and type are ignored for a change of propagation; valgrind
  // reads them all the same, so they are named.
  if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mkdir(a.c_str(), 0700) != 0 || mkdir(b.c_str(), 0700) != 0 ||
      mount("kelmar-a", a.c_str(), "tmpfs", 0, nullptr) != 0 ||
      mount("kelmar-b", b.c_str(), "tmpfs", 0, nullptr) != 0) {
    return std::string("skip: no tmpfs mounts: ") + std::strerror(errno);
  }
  write_file(a + "/file", "from a\n");
  write_file(b + "/file", "from b\n");
  struct stat in_a {};
  struct stat in_b {};
  if (stat((a + "/file").c_str(), &in_a) != 0 || stat((b + "/file").c_str(), &in_b) != 0 ||
      in_a.st_ino != in_b.st_ino || in_a.st_dev == in_b.st_dev) {
    return "skip: the two mounts' files do not share an inode number";
  }
  FILE *out = std::fopen((b + "/file").c_str(), "a");
  if (out == nullptr) {
    return std::string("fopen: ") + std::strerror(errno);
  }
  errno = kCallersErrno;
  const int result = exec_cat_file((a + "/file").c_str(), out);
  const int error = errno;
  std::fclose(out);
  return "result " + std::to_string(result) + ", errno " + std::strerror(error) + ", b holds " +
         read_file(b + "/file");
}

TEST_F(CatFileTest, TheSameInodeNumberOnAnotherDeviceIsAnotherFile) {
  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    const std::string line = copy_between_two_mounts(dir_);
    _exit(::write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0
                                                                                            : 1);
  }
  close(report[1]);
  std::string line;
  std::array<char, 256> chunk{};
  for (ssize_t n = 0; (n = read(report[0], chunk.data(), chunk.size())) > 0;) {
    line.append(chunk.data(), static_cast<std::size_t>(n));
  }
  close(report[0]);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  if (line.rfind("skip: ", 0) == 0) {
    GTEST_SKIP() << line.substr(6);
  }
  EXPECT_EQ(line, std::string("result 0, errno ") + std::strerror(kCallersErrno) +
                      ", b holds from b\nfrom a\n");
}

}  // namespace
}  // namespace kelmar_test
