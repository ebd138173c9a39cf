#include "activity/ocr.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/file_io.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "http/client.h"
#include "activity/ocr_model_dir.h"

namespace talvex::activity {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kOcrTarget = "talvex_lib::features::platform_feature::ocr";
// Automatic page segmentation without orientation detection reads the
// rendered test screens (small interface text included) exactly.
constexpr tesseract::PageSegMode kSegmentation = tesseract::PSM_AUTO;

bool image_size_allowed(l_int32 width, l_int32 height) {
  return width > 0 && height > 0 && width <= kMaxOcrImageSide && height <= kMaxOcrImageSide &&
         std::int64_t{width} * height <= kMaxOcrImagePixels;
}

std::string errno_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// The model bytes every engine instance reads: Tesseract asks for the
// orientation data lazily, through a reader that cannot carry a context.
struct ModelBytes {
  std::vector<char> detection;
  std::vector<char> recognition;
};
std::mutex g_models_mutex;
std::shared_ptr<const ModelBytes> g_models;

bool read_model(const char* filename, std::vector<char>* data) {
  std::shared_ptr<const ModelBytes> models;
  {
    std::lock_guard lock(g_models_mutex);
    models = g_models;
  }
  if (!models || !filename) return false;
  const std::string_view name(filename);
  if (name.ends_with(kDetectionModelFile)) {
    *data = models->detection;
    return true;
  }
  if (name.ends_with(kRecognitionModelFile)) {
    *data = models->recognition;
    return true;
  }
  return false;
}

std::unique_ptr<tesseract::TessBaseAPI> make_api(const std::vector<char>& data, const char* language,
                                                 tesseract::OcrEngineMode mode = tesseract::OEM_LSTM_ONLY) {
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  if (api->Init(data.data(), static_cast<int>(data.size()), language, mode, nullptr, 0, nullptr,
                nullptr, false, read_model) != 0) {
    return nullptr;
  }
  api->SetPageSegMode(kSegmentation);
  return api;
}

void quiet_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_NONE);
  });
}

std::mutex g_engine_mutex;
std::shared_ptr<OcrEngine> g_engine;

}  // namespace

// A few recognisers over the same models: one API object serves one job at
// a time, so each job borrows one.
class OcrEngine {
 public:
  OcrEngine(std::shared_ptr<const ModelBytes> models, std::unique_ptr<tesseract::TessBaseAPI> first)
      : models_(std::move(models)) {
    idle_.push_back(std::move(first));
  }

  class Lease {
   public:
    Lease(OcrEngine& engine, std::unique_ptr<tesseract::TessBaseAPI> api) : engine_(engine), api_(std::move(api)) {}
    ~Lease() {
      if (api_) engine_.give_back(std::move(api_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    tesseract::TessBaseAPI& operator*() const { return *api_; }
    tesseract::TessBaseAPI* operator->() const { return api_.get(); }

   private:
    OcrEngine& engine_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
  };

  Result<std::unique_ptr<Lease>> borrow() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto api = std::move(idle_.back());
        idle_.pop_back();
        return std::make_unique<Lease>(*this, std::move(api));
      }
    }
    auto api = make_api(models_->recognition, "eng");
    if (!api) return fail(std::string("ocr init: the recognition model did not load"));
    return std::make_unique<Lease>(*this, std::move(api));
  }

 private:
  static constexpr std::size_t kMaxIdle = 4;
  void give_back(std::unique_ptr<tesseract::TessBaseAPI> api) {
    api->Clear();
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(api));
  }

  std::shared_ptr<const ModelBytes> models_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
};

std::string screen_words_json(const std::vector<ScreenWord>& words) {
  json::Writer w;
  w.begin_array();
  for (const auto& word : words) {
    w.begin_object();
    w.key("text").string(word.text);
    w.key("x").i64(word.x);
    w.key("y").i64(word.y);
    w.key("width").i64(word.width);
    w.key("height").i64(word.height);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

namespace {

struct DownloadSink {
  int fd = -1;
  bool write_failed = false;
  int error = 0;
};

}  // namespace

Status download_ocr_model(const std::string& url, const fs::path& destination) {
  quiet_libraries();
  std::error_code ec;
  create_private_directories(destination.parent_path(), ec);
  if (ec) return fail("mkdir failed: " + ec.message());
  log::info(kOcrTarget, "ocr: downloading {} -> {}", url, destination.string());

  // A partial file never takes the model's name: the bytes go to a
  // temporary file that is renamed only once complete.
  std::string temporary = (destination.parent_path() / (destination.filename().string() + ".part-XXXXXX")).string();
  DownloadSink sink;
  sink.fd = ::mkstemp(temporary.data());
  if (sink.fd < 0) return fail("ocr model write failed: " + errno_message(errno));

  http::HttpRequest request;
  request.url = url;
  request.protocols = "http,https,file";
  request.redirect_protocols = "http,https";
  request.max_redirects = -1;
  request.accept_encoding = "gzip";
  request.fail_on_error = true;
  http::HttpClient client;
  const Status fetched = client.stream(
      request, [](long) { return true; },
      [&](std::string_view chunk) {
        if (const int error = write_all(sink.fd, chunk); error != 0) {
          sink.write_failed = true;
          sink.error = error;
          return false;
        }
        return true;
      });

  Status outcome;
  if (sink.write_failed) {
    outcome = fail("ocr model write failed: " + errno_message(sink.error));
  } else if (!fetched.ok()) {
    outcome = fail("ocr model download failed (" + url + "): " + fetched.error());
  } else if (::fsync(sink.fd) != 0) {
    outcome = fail("ocr model write failed: " + errno_message(errno));
  }
  ::close(sink.fd);
  if (outcome.ok() && ::rename(temporary.c_str(), destination.c_str()) != 0) {
    outcome = fail("ocr model write failed: " + errno_message(errno));
  }
  if (!outcome.ok()) ::unlink(temporary.c_str());
  return outcome;
}

Result<fs::path> ocr_models_folder(const fs::path& temp_dir) {
  if (auto set = ocr_model_dir().get()) {
    std::error_code ec;
    create_private_directories(*set, ec);
    if (ec) return fail("ocr cache mkdir failed: " + ec.message());
    return *set;
  }
  // The shared temporary folder: our own private folder, or none.
  const fs::path folder = temp_dir / "talvex-ocr-models";
  std::error_code ignored;
  fs::create_directories(temp_dir, ignored);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("ocr cache mkdir failed: " + errno_message(errno));
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail("ocr cache mkdir failed: " + errno_message(errno));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return fail("ocr cache mkdir failed: " + folder.string() + " is not our own folder");
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return fail("ocr cache mkdir failed: " + errno_message(errno));
  }
  return folder;
}

Result<std::shared_ptr<OcrEngine>> load_ocr_engine(const OcrModelSources& sources, const fs::path& temp_dir) {
  quiet_libraries();
  std::lock_guard lock(g_engine_mutex);  // held across the first load: others wait for it
  if (g_engine) return g_engine;

  TALVEX_TRY_ASSIGN(auto folder, ocr_models_folder(temp_dir));
  const fs::path detection = folder / kDetectionModelFile;
  const fs::path recognition = folder / kRecognitionModelFile;
  bool fresh_detection = false, fresh_recognition = false;
  std::error_code ec;
  if (!fs::exists(detection, ec)) {
    TALVEX_TRY(download_ocr_model(sources.detection_url, detection));
    fresh_detection = true;
  }
  if (!fs::exists(recognition, ec)) {
    TALVEX_TRY(download_ocr_model(sources.recognition_url, recognition));
    fresh_recognition = true;
  }

  auto models = std::make_shared<ModelBytes>();
  const auto read_bytes = [](const fs::path& path, std::vector<char>& out) -> Status {
    auto bytes = read_file(path);
    if (!bytes.ok()) return fail(bytes.error().message());
    out.assign(bytes->begin(), bytes->end());
    return {};
  };
  // A model we just fetched that does not load is removed, so the next use
  // fetches it again.
  const auto refuse = [](const fs::path& path, bool fresh, std::string text) -> Err<std::string> {
    if (fresh) ::unlink(path.c_str());
    return fail(std::move(text));
  };
  if (auto r = read_bytes(detection, models->detection); !r.ok()) {
    return refuse(detection, fresh_detection, "load detection model: " + r.error());
  }
  if (auto r = read_bytes(recognition, models->recognition); !r.ok()) {
    return refuse(recognition, fresh_recognition, "load recognition model: " + r.error());
  }
  {
    std::lock_guard models_lock(g_models_mutex);
    g_models = models;
  }
  if (!make_api(models->detection, "osd", tesseract::OEM_TESSERACT_ONLY)) {
    return refuse(detection, fresh_detection, "load detection model: not a usable model file");
  }
  auto probe = make_api(models->recognition, "eng");
  if (!probe) return refuse(recognition, fresh_recognition, "load recognition model: not a usable model file");

  g_engine = std::make_shared<OcrEngine>(models, std::move(probe));
  return g_engine;
}

namespace {

// The file decoded, once it is known to be an image of a size we take.
Result<Pix*> open_image(const fs::path& path) {
  const auto refuse = [&](const std::string& why) { return fail("open image " + path.string() + ": " + why); };
  auto bytes = read_regular_file(path, kMaxOcrImageFileBytes);
  if (!bytes.ok()) return refuse(bytes.error().message());
  const auto* data = reinterpret_cast<const l_uint8*>(bytes->data());
  // The decoder allocates what the header declares before it reads a pixel.
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
  if (pixReadHeaderMem(data, bytes->size(), &format, &width, &height, &bps, &spp, &colormap) != 0) {
    return refuse("not an image the decoder can read");
  }
  if (!image_size_allowed(width, height)) {
    return refuse("image too large (" + std::to_string(width) + "x" + std::to_string(height) + ", at most " +
                  std::to_string(kMaxOcrImageSide) + " on a side and " + std::to_string(kMaxOcrImagePixels) +
                  " pixels)");
  }
  Pix* pix = pixReadMem(data, bytes->size());
  if (!pix) return refuse("not an image the decoder can read");
  return pix;
}

}  // namespace

Result<std::string> recognise_image_file(OcrEngine& engine, const fs::path& path) {
  TALVEX_TRY_ASSIGN(Pix* pix, open_image(path));
  auto lease = engine.borrow();
  if (!lease.ok()) {
    pixDestroy(&pix);
    return fail(std::move(lease).error());
  }
  (**lease)->SetImage(pix);
  char* text = (**lease)->GetUTF8Text();
  pixDestroy(&pix);
  if (!text) return fail(std::string("ocr recognise: no result"));
  std::string out = unicode::to_utf8_lossy(text);
  delete[] text;
  return out;
}

Result<std::vector<ScreenWord>> recognise_words(OcrEngine& engine, const platform::RgbaImage& image) {
  if (image.width == 0 || image.height == 0) return std::vector<ScreenWord>{};
  std::vector<unsigned char> rgb;
  rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    rgb.insert(rgb.end(), {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2]});
  }
  TALVEX_TRY_ASSIGN(auto lease, engine.borrow());
  tesseract::TessBaseAPI& api = **lease;
  api.SetImage(rgb.data(), static_cast<int>(image.width), static_cast<int>(image.height), 3,
               static_cast<int>(image.width) * 3);
  if (api.Recognize(nullptr) != 0) return fail(std::string("ocr recognise: recognition failed"));
  std::vector<ScreenWord> words;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (!it) return words;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text || unicode::is_blank(text.get())) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) continue;
    words.push_back({unicode::to_utf8_lossy(text.get()), left, top, right - left, bottom - top});
  } while (it->Next(tesseract::RIL_WORD));
  return words;
}

Result<std::vector<ScreenWord>> ocr_screen(const OcrModelSources& sources, const fs::path& temp_dir,
                                           platform::ScreenSource& screen) {
  TALVEX_TRY_ASSIGN(auto engine, load_ocr_engine(sources, temp_dir));
  auto monitors = screen.monitors();
  if (!monitors.ok()) return fail("list monitors: " + monitors.error());
  std::optional<platform::MonitorDesc> chosen;
  for (const auto& m : *monitors) {
    if (m.is_primary) {
      chosen = m;
      break;
    }
  }
  if (!chosen) {
    auto again = screen.monitors();
    if (again.ok() && !again->empty()) chosen = again->front();
  }
  if (!chosen) return fail(std::string("no primary monitor found"));
  auto image = screen.capture_monitor(chosen->id);
  if (!image.ok()) return fail("screen capture failed: " + image.error());
  const float fx = chosen->width == 0 ? 1.0f : static_cast<float>(image->width) / static_cast<float>(chosen->width);
  const float fy = chosen->height == 0 ? 1.0f : static_cast<float>(image->height) / static_cast<float>(chosen->height);
  auto words = recognise_words(*engine, *image);
  if (!words.ok()) return fail(std::move(words).error());
  for (auto& w : *words) {
    const float right = static_cast<float>(w.x + w.width), bottom = static_cast<float>(w.y + w.height);
    const float left = static_cast<float>(w.x), top = static_cast<float>(w.y);
    w.x = static_cast<std::int32_t>(left / fx);
    w.y = static_cast<std::int32_t>(top / fy);
    w.width = static_cast<std::int32_t>((right - left) / fx);
    w.height = static_cast<std::int32_t>((bottom - top) / fy);
  }
  log::info(kOcrTarget, "ocr_screen: found {} words", words->size());
  return std::move(*words);
}

void reset_ocr_engine_for_tests() {
  std::lock_guard lock(g_engine_mutex);
  g_engine.reset();
}

}  // namespace talvex::activity
