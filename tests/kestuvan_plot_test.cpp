// kestuvan-plot on a small known log: the picture has its size, is not blank, and shows the
// colour of each direction; a log without a refresh is refused.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/log/log_row.h"

namespace kestuvan {
namespace {

constexpr std::uint32_t CLOCKWISE_COLOUR = 0x1F5FBF;
constexpr std::uint32_t COUNTERCLOCKWISE_COLOUR = 0xD0401B;

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB
};

bool read_png(const std::string& path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr) == 0) return false;
  picture.width = image.width;
  picture.height = image.height;
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    picture.pixels.push_back(
        static_cast<std::uint32_t>(bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2]));
  }
  return true;
}

int run_plot(const std::string& log, const std::string& out) {
  const std::string command =
      std::string("'") + KESTUVAN_PLOT + "' '" + log + "' '" + out + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KestuvanPlot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "gnuplot is not installed (tools/deps.sh test installs gnuplot-nox)";
    }
    directory =
        std::filesystem::temp_directory_path() / ("kestuvan-plot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
  }
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::string write_log(const std::vector<RefreshRecord>& records) {
    const std::string path = (directory / "run.csv").string();
    std::ofstream file(path, std::ios::binary);
    file << log_header();
    LocalTime time{2026, 12, 23, 10, 0, 0, 0, 3600};
    for (const RefreshRecord& record : records) {
      std::string row;
      append_log_row(record, time, row);
      file << row;
      time.second += 1;
    }
    return path;
  }

  std::filesystem::path directory;
};

RefreshRecord refresh(RefreshKind kind, float direction, float speed) {
  RefreshRecord record;
  record.kind = kind;
  record.divisions = 12;
  record.direction_line = direction;
  record.speed = speed;
  record.max_speed_clockwise = 30;
  record.max_speed_counterclockwise = direction == 1.0F ? 45 : 0;
  return record;
}

TEST_F(KestuvanPlot, DrawsBothDirectionsInTheirColours) {
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 12;
  std::vector<RefreshRecord> records{start};
  for (int i = 0; i < 8; ++i) records.push_back(refresh(RefreshKind::Periodic, 0, 30));
  records.push_back(refresh(RefreshKind::Change, 1, 0));
  for (int i = 0; i < 8; ++i) records.push_back(refresh(RefreshKind::Periodic, 1, 45));
  const std::string out = (directory / "run.png").string();
  ASSERT_EQ(run_plot(write_log(records), out), 0);

  Picture picture;
  ASSERT_TRUE(read_png(out, picture));
  EXPECT_EQ(picture.width, 1000U);
  EXPECT_EQ(picture.height, 500U);
  const std::set<std::uint32_t> colours(picture.pixels.begin(), picture.pixels.end());
  EXPECT_GT(colours.size(), 10U) << "a blank picture";
  EXPECT_TRUE(colours.contains(CLOCKWISE_COLOUR));
  EXPECT_TRUE(colours.contains(COUNTERCLOCKWISE_COLOUR));
}

TEST_F(KestuvanPlot, ALogWithoutARefreshIsRefused) {
  RefreshRecord start;
  start.kind = RefreshKind::Start;
  start.divisions = 12;
  const std::string out = (directory / "empty.png").string();
  EXPECT_EQ(run_plot(write_log({start}), out), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace kestuvan
