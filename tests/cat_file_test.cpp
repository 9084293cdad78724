// exec_cat_file: chunking, binary content, and every failure it reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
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

}  // namespace
}  // namespace kelmar_test
