#include "support/fake_audio_output.h"

#include "support/fake_decoder.h"

#include <fmt/format.h>

namespace thudwick::test {

class FakeAudioSink final : public AudioSink {
public:
  FakeAudioSink(std::shared_ptr<FakeAudio> audio, int id) : audio_(std::move(audio)), id_(id) {}
  ~FakeAudioSink() override {
    {
      std::lock_guard lock(audio_->mutex_);
      audio_->sinks_[static_cast<std::size_t>(id_ - 1)].released = true;
    }
    audio_->record(fmt::format("release {}", id_));
  }

  void set_volume(float factor) override {
    {
      std::lock_guard lock(audio_->mutex_);
      audio_->sinks_[static_cast<std::size_t>(id_ - 1)].volumes.push_back(factor);
    }
    audio_->record(fmt::format("volume {} {:.4f}", id_, factor));
  }

  bool append(std::unique_ptr<Decoder> decoder) override {
    if (!decoder)
      return false;
    std::vector<float> first(16);
    first.resize(decoder->read(first) * static_cast<std::size_t>(decoder->format().channels));
    {
      std::lock_guard lock(audio_->mutex_);
      auto& sink = audio_->sinks_[static_cast<std::size_t>(id_ - 1)];
      if (sink.decoders_appended++ == 0)
        sink.first_samples = std::move(first);
    }
    decoders_.push_back(std::move(decoder));
    audio_->record(fmt::format("append {}", id_));
    return true;
  }

  void stop() override {
    {
      std::lock_guard lock(audio_->mutex_);
      audio_->sinks_[static_cast<std::size_t>(id_ - 1)].stopped = true;
    }
    decoders_.clear();
    audio_->record(fmt::format("stop {}", id_));
  }

private:
  std::shared_ptr<FakeAudio> audio_;
  int id_;
  std::vector<std::unique_ptr<Decoder>> decoders_;
};

class FakeAudioOutput final : public AudioOutput {
public:
  explicit FakeAudioOutput(std::shared_ptr<FakeAudio> audio) : audio_(std::move(audio)) {
    {
      std::lock_guard lock(audio_->mutex_);
      ++audio_->outputs_open_;
    }
    audio_->record("open");
  }
  ~FakeAudioOutput() override {
    {
      std::lock_guard lock(audio_->mutex_);
      --audio_->outputs_open_;
    }
    audio_->record("close");
  }

  void prepare(const AudioFormat& format) override {
    std::lock_guard lock(audio_->mutex_);
    audio_->prepared_.push_back(format);
  }

  Result<std::unique_ptr<AudioSink>> create_sink(const AudioFormat& format) override {
    int id = 0;
    {
      std::lock_guard lock(audio_->mutex_);
      if (!audio_->sink_error_.empty())
        return failure(audio_->sink_error_);
      FakeSinkRecord record;
      record.id = id = static_cast<int>(audio_->sinks_.size()) + 1;
      record.format = format;
      audio_->sinks_.push_back(std::move(record));
    }
    audio_->record(fmt::format("create {}", id));
    return std::make_unique<FakeAudioSink>(audio_, id);
  }

private:
  std::shared_ptr<FakeAudio> audio_;
};

AudioOutputFactory FakeAudio::factory() {
  return [audio = shared_from_this()]() -> Result<std::unique_ptr<AudioOutput>> {
    {
      std::lock_guard lock(audio->mutex_);
      if (!audio->open_error_.empty())
        return failure(audio->open_error_);
    }
    return std::make_unique<FakeAudioOutput>(audio);
  };
}

void FakeAudio::fail_open(std::string error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

void FakeAudio::fail_sinks(std::string error) {
  std::lock_guard lock(mutex_);
  sink_error_ = std::move(error);
}

std::vector<FakeSinkRecord> FakeAudio::sinks() const {
  std::lock_guard lock(mutex_);
  return sinks_;
}

std::vector<std::string> FakeAudio::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<AudioFormat> FakeAudio::prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

int FakeAudio::outputs_open() const {
  std::lock_guard lock(mutex_);
  return outputs_open_;
}

void FakeAudio::record(const std::string& event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
}

LineSink LineRecorder::sink() {
  return [this](const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  };
}

std::vector<std::string> LineRecorder::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void LineRecorder::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

FakeSoundThread::FakeSoundThread() = default;

FakeSoundThread::~FakeSoundThread() { stop(); }

bool FakeSoundThread::start(const std::filesystem::path& storage_dir, std::uint64_t seed) {
  auto exited = std::make_shared<std::promise<void>>();
  exited_ = exited->get_future();
  SoundThreadOptions options;
  options.open_output = audio->factory();
  options.open_decoder = wav_decoder();
  options.rng.emplace(seed);
  options.print = [lines = lines](const std::string& line) { lines->sink()(line); };
  options.on_exit = [exited] { exited->set_value(); };
  auto created = SoundManager::create(storage_dir.string(), std::move(options));
  if (!created) {
    error = std::move(created).error();
    return false;
  }
  manager = std::move(created).value();
  return true;
}

bool FakeSoundThread::stop(std::chrono::milliseconds limit) {
  manager.reset();
  if (!exited_)
    return true;
  const bool ended = exited_->wait_for(limit) == std::future_status::ready;
  if (ended)
    exited_.reset();
  return ended;
}

} // namespace thudwick::test
