// Real recognition with the packaged models, fetched from a loopback server.

#include "activity/ocr.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <httplib.h>
#include <sys/stat.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "activity_test_support.h"
#include "common/file_io.h"
#include "support/files.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;
const fs::path kTessdata = "/usr/share/tesseract-ocr/5/tessdata";

// Black DejaVu Sans text at 32 px on white, one line per entry.
void render_png(const fs::path& path, const std::vector<std::string>& lines, int width = 640, int height = 200) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 32);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    cairo_move_to(cr, 20, 60 + 60.0 * static_cast<double>(i));
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  // Text drawing fills cairo's and fontconfig's process-wide font caches,
  // which are never freed on their own; empty them so leak checks see only
  // our own memory.
  cairo_debug_reset_static_data();
  FcFini();
}

// The ink box, in pixels, of a word render_png draws at the start of its first line.
struct InkBox {
  double x, y, width, height;
};
InkBox first_word_ink(const std::string& word) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 32);
  cairo_text_extents_t e;
  cairo_text_extents(cr, word.c_str(), &e);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  cairo_debug_reset_static_data();
  FcFini();
  return {20 + e.x_bearing, 60 + e.y_bearing, e.width, e.height};
}

// A PNG of a few hundred bytes whose header declares width x height.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : body) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(~crc);
  };
  const std::string ihdr = be32(width) + be32(height) + std::string{8, 6, 0, 0, 0};  // 8-bit RGBA
  const std::string idat("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);              // a little zlib
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + chunk("IDAT", idat) + chunk("IEND", "");
}

std::vector<std::string> non_empty_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Serves the two packaged models, whole or cut off.
class ModelServer {
 public:
  ModelServer() {
    for (const char* name : {"osd.traineddata", "eng.traineddata"}) {
      server_.Get(std::string("/") + name, [name](const httplib::Request&, httplib::Response& res) {
        res.set_content(*read_file(kTessdata / name), "application/octet-stream");
      });
    }
    server_.Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(read_file(kTessdata / "eng.traineddata")->substr(0, 5000), "application/octet-stream");
    });
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1'000'000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // hang up after the first part
                                 const std::string part(1000, 'x');
                                 sink.write(part.data(), part.size());
                                 return true;
                               });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the loop has begun is lost, and the join would wait forever.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ModelServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class Ocr : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kTessdata / "eng.traineddata")) GTEST_SKIP() << "no packaged models";
    reset_ocr_engine_for_tests();
  }
  void TearDown() override { reset_ocr_engine_for_tests(); }
  fs::path models() const { return dir.path() / "talvex-ocr-models"; }
  testing::TempDir dir;
};

TEST_F(Ocr, ServerDownThenUpRecognisesRenderedText) {
  OcrModelSources down{"http://127.0.0.1:9/osd.traineddata", "http://127.0.0.1:9/eng.traineddata"};
  auto failed = load_ocr_engine(down, dir.path());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("ocr model download failed (http://127.0.0.1:9/osd.traineddata): ", 0), 0u)
      << failed.error();
  EXPECT_TRUE(fs::is_empty(models()));

  ModelServer server;
  auto engine = load_ocr_engine({server.url("/osd.traineddata"), server.url("/eng.traineddata")}, dir.path());
  ASSERT_TRUE(engine.ok()) << engine.error();
  struct stat info {};
  ::lstat(models().c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const fs::path png = dir.path() / "text.png";
  render_png(png, {"Quarterly budget review", "Lunch at noon"});
  auto text = recognise_image_file(**engine, png);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(non_empty_lines(*text), (std::vector<std::string>{"Quarterly budget review", "Lunch at noon"}));

  // Loaded once: the folder is never read again.
  fs::remove_all(models());
  auto again = load_ocr_engine(down, dir.path());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(non_empty_lines(*recognise_image_file(**again, png)).size(), 2u);

  talvex::testing::write_text(dir.path() / "notes.txt", "plain words");
  auto not_image = recognise_image_file(**again, dir.path() / "notes.txt");
  ASSERT_FALSE(not_image.ok());
  EXPECT_EQ(not_image.error().rfind("open image " + (dir.path() / "notes.txt").string() + ": ", 0), 0u);

  // Refused before decoding: what is not a file, and images whose header
  // declares more than the limits (the decoder would allocate it whole).
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  talvex::testing::write_text(dir.path() / "huge.png", png_declaring(60000, 60000));
  talvex::testing::write_text(dir.path() / "tall.png", png_declaring(100, 40000));
  talvex::testing::write_text(dir.path() / "wide.pgm", "P5\n9000 9000\n255\n" + std::string(64, '\0'));
  const std::string limits = ", at most 32768 on a side and 67108864 pixels)";
  const std::vector<std::pair<fs::path, std::string>> refused{
      {dir.path() / "pipe", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path() / "huge.png", "image too large (60000x60000" + limits},
      {dir.path() / "tall.png", "image too large (100x40000" + limits},
      {dir.path() / "wide.pgm", "image too large (9000x9000" + limits},
  };
  for (const auto& [path, why] : refused) {
    SCOPED_TRACE(path);
    auto answer = recognise_image_file(**again, path);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "open image " + path.string() + ": " + why);
  }
}

TEST_F(Ocr, BadDownloadsLeaveNoModelBehind) {
  ModelServer server;
  auto truncated = load_ocr_engine({server.url("/osd.traineddata"), server.url("/truncated")}, dir.path());
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().rfind("load recognition model: ", 0), 0u) << truncated.error();
  EXPECT_FALSE(fs::exists(models() / "eng.traineddata"));

  auto cut = load_ocr_engine({server.url("/osd.traineddata"), server.url("/cut")}, dir.path());
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().rfind("ocr model download failed (" + server.url("/cut") + "): ", 0), 0u) << cut.error();
  for (const auto& entry : fs::directory_iterator(models())) {
    EXPECT_EQ(entry.path().filename(), "osd.traineddata");  // nothing half written
  }
}

TEST_F(Ocr, LinkedFallbackFolderIsRefused) {
  fs::create_directory(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", models());
  auto refused = load_ocr_engine({}, dir.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "ocr cache mkdir failed: " + models().string() + " is not our own folder");
}

TEST_F(Ocr, ScreenWordsScaledToPoints) {
  ModelServer server;
  const fs::path png = dir.path() / "screen.png";
  render_png(png, {"Quarterly budget review", "Lunch  at noon"}, 640, 200);
  // The rendered picture as a 640 x 200 pixel screen of 320 x 100 points.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  platform::RgbaImage image{640, 200, {}};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 640; ++x) {
      const unsigned char* px = data + y * stride + x * 4;  // B, G, R, X
      image.pixels.insert(image.pixels.end(), {px[2], px[1], px[0], 255});
    }
  }
  cairo_surface_destroy(surface);
  platform::SimulatedScreenSource screen;
  screen.set_monitors({{1, "side", 0, 0, 320, 100, false}, {2, "main", 0, 0, 320, 100, true}});
  screen.set_monitor_image(2, image);
  const OcrModelSources sources{server.url("/osd.traineddata"), server.url("/eng.traineddata")};
  auto words = ocr_screen(sources, dir.path(), screen);
  ASSERT_TRUE(words.ok()) << words.error();
  std::vector<std::string> texts;
  for (const auto& w : *words) texts.push_back(w.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Quarterly", "budget", "review", "Lunch", "at", "noon"}));
  ASSERT_FALSE(words->empty());
  // The screen is two pixels per point: every side of the box is halved.
  const InkBox ink = first_word_ink("Quarterly");
  EXPECT_NEAR((*words)[0].x, ink.x / 2, 3);
  EXPECT_NEAR((*words)[0].y, ink.y / 2, 3);
  EXPECT_NEAR((*words)[0].width, ink.width / 2, 3);
  EXPECT_NEAR((*words)[0].height, ink.height / 2, 3);

  platform::SimulatedScreenSource blank;
  blank.set_monitors({{1, "only", 0, 0, 50, 50, false}});
  blank.set_monitor_image(1, platform::solid_image(100, 100, 255, 255, 255));
  auto none = ocr_screen(sources, dir.path(), blank);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  platform::SimulatedScreenSource empty;
  EXPECT_EQ(ocr_screen(sources, dir.path(), empty).error(), "no primary monitor found");
}

}  // namespace
}  // namespace talvex::activity
