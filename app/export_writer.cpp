// The pieces of a file written in order (see export_writer.h). Decoding the store's FLAC blocks
// costs several times what writing their bytes does, so a long file's pieces are decoded, shaped
// and packed by helpers into a few slots ahead of the writer, which only writes (or, for FLAC,
// encodes): a WAV then takes about what writing the bytes alone takes.
#include "app/export_writer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/export_form.h"
#include "audio/flac_file.h"
#include "audio/wav_writer.h"
#include "capture/column_stats.h"
#include "capture/history_store.h"

namespace {

constexpr int64_t kBlock = HistoryStore::kBlockFrames;
// Slots per helper: one being filled, one filled and waiting for the writer.
constexpr int kSlotsPerHelper = 2;
// How often a writer waiting for a piece looks whether it was told to stop.
constexpr auto kStopCheck = std::chrono::milliseconds(10);

// Piece i of [from, to): whole blocks of the store, the first and last cut to the span.
struct Pieces {
    int64_t from, to, base, count;
    Pieces(int64_t f, int64_t t) : from(f), to(t), base(FloorDiv(f, kBlock) * kBlock) {
        count = t > f ? FloorDiv(t - 1 - base, kBlock) + 1 : 0;
    }
    int64_t Start(int64_t i) const { return std::max(from, base + i * kBlock); }
    int64_t End(int64_t i) const { return std::min(to, base + (i + 1) * kBlock); }
};

// One piece as the file takes it: packed bytes for a WAV, 24-bit values for FLAC.
struct Packed {
    std::vector<int32_t> left = std::vector<int32_t>(static_cast<std::size_t>(kBlock));
    std::vector<int32_t> right = std::vector<int32_t>(static_cast<std::size_t>(kBlock));
    std::vector<float> shaped[2];
    std::vector<uint8_t> bytes;
    std::size_t size = 0;
    int64_t frames = 0;

    void Read(HistorySnapshot& source, int64_t at, int64_t n, const ExportForm& form) {
        using kelp_audio::FileFormat;
        using kelp_audio::TWavFormat;
        namespace wav = kelp_audio::wav_detail;
        source.ReadPcm24(at, n, left.data(), right.data());
        frames = n;
        size = 0;
        const FileFormat format = form.options.format;
        if (format != FileFormat::Flac24 && bytes.empty()) bytes.resize(static_cast<std::size_t>(8 * kBlock + 1));
        if (!form.shaping) {
            if (format == FileFormat::Wav24) size = wav::PackPcm24Stereo(left.data(), right.data(), n, bytes.data());
            return;
        }
        for (std::vector<float>& s : shaped) s.resize(static_cast<std::size_t>(kBlock));
        form.shaping->Apply(at - form.from, n, left.data(), right.data(), shaped[0].data(), shaped[1].data());
        switch (format) {
        case FileFormat::Wav24:
        case FileFormat::Flac24:
            wav::ToPcm24Run(shaped[0].data(), left.data(), n);
            wav::ToPcm24Run(shaped[1].data(), right.data(), n);
            if (format == FileFormat::Wav24) size = wav::PackPcm24Stereo(left.data(), right.data(), n, bytes.data());
            break;
        case FileFormat::Wav16:
            size = wav::PackStereo(shaped[0].data(), shaped[1].data(), n, TWavFormat::Pcm16, bytes.data());
            break;
        case FileFormat::Wav32f:
            size = wav::PackStereo(shaped[0].data(), shaped[1].data(), n, TWavFormat::Float32, bytes.data());
            break;
        }
    }
};

// Where the pieces go: a WAV's data chunk, or libFLAC's encoder.
class Sink {
public:
    bool Open(const std::filesystem::path& path, int32_t rate, int64_t frames, kelp_audio::FileFormat format) {
        flac_ = format == kelp_audio::FileFormat::Flac24;
        if (flac_) return flacFile_.Open(path, rate, frames);
        return wav_.Open(path, rate, frames, WavFormatOf(format));
    }
    bool Append(const Packed& piece) {
        return flac_ ? flacFile_.Append(piece.left.data(), piece.right.data(), piece.frames)
                     : wav_.AppendPacked(piece.bytes.data(), piece.size);
    }
    bool Close() { return flac_ ? flacFile_.Close() : wav_.Close(); }
    int Error() const { return flac_ ? flacFile_.Error() : wav_.Error(); }

private:
    static kelp_audio::TWavFormat WavFormatOf(kelp_audio::FileFormat format) {
        switch (format) {
        case kelp_audio::FileFormat::Wav16: return kelp_audio::TWavFormat::Pcm16;
        case kelp_audio::FileFormat::Wav32f: return kelp_audio::TWavFormat::Float32;
        default: return kelp_audio::TWavFormat::Pcm24;
        }
    }

    bool flac_ = false;
    kelp_audio::StereoWavWriter wav_;
    kelp_audio::FlacFileWriter flacFile_;
};

bool Stopped(const ExportProgress* progress) { return progress && progress->stop.load(std::memory_order_relaxed); }

void Report(ExportProgress* progress, int64_t written) {
    if (!progress) return;
    progress->written.store(written, std::memory_order_relaxed);
    if (progress->pieceWritten) progress->pieceWritten(written);
}

bool WriteInTurn(HistorySnapshot& source, const Pieces& pieces, const ExportForm& form, Sink& writer,
                 ExportProgress* progress) {
    Packed piece;
    for (int64_t i = 0; i < pieces.count; ++i) {
        if (Stopped(progress)) return false;
        piece.Read(source, pieces.Start(i), pieces.End(i) - pieces.Start(i), form);
        if (!writer.Append(piece)) return false;
        Report(progress, pieces.End(i) - pieces.from);
    }
    return true;
}

// Helpers fill slot i % slots with piece i once the writer has written piece i - slots; the
// writer takes the pieces in order.
class Ahead {
public:
    Ahead(const HistorySnapshot& source, const Pieces& pieces, const ExportForm& form, int helpers)
        : pieces_(pieces), form_(form), slots_(static_cast<std::size_t>(kSlotsPerHelper * helpers)) {
        for (int h = 0; h < helpers; ++h) {
            try {
                threads_.emplace_back(&Ahead::Help, this, source.Share());
            } catch (...) {
                break;  // fewer helpers; with none the writer decodes itself
            }
        }
    }
    ~Ahead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        free_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

    bool Helped() const { return !threads_.empty(); }

    // The writing thread.
    bool Write(Sink& writer, ExportProgress* progress) {
        for (int64_t i = 0; i < pieces_.count; ++i) {
            if (Stopped(progress)) return false;
            Slot& slot = slots_[static_cast<std::size_t>(i) % slots_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                while (slot.piece != i) {
                    if (Stopped(progress)) return false;
                    filled_.wait_for(lock, kStopCheck);
                }
            }
            // The slot is the writer's until it says so: no helper takes piece i + slots before.
            if (!writer.Append(slot.packed)) return false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot.piece = -1;
                writtenPieces_ = i + 1;
            }
            free_.notify_all();
            Report(progress, pieces_.End(i) - pieces_.from);
        }
        return true;
    }

private:
    struct Slot {
        Packed packed;
        int64_t piece = -1;  // the piece it holds, ready to be written
    };

    // A helper thread, with a reader of its own.
    void Help(std::shared_ptr<HistorySnapshot> reader) {
        for (;;) {
            int64_t i = 0;
            Slot* slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (quit_ || next_ >= pieces_.count) return;
                i = next_++;
                slot = &slots_[static_cast<std::size_t>(i) % slots_.size()];
                free_.wait(lock, [&] { return quit_ || i - writtenPieces_ < static_cast<int64_t>(slots_.size()); });
                if (quit_) return;
            }
            slot->packed.Read(*reader, pieces_.Start(i), pieces_.End(i) - pieces_.Start(i), form_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->piece = i;
            }
            filled_.notify_all();
        }
    }

    const Pieces pieces_;
    const ExportForm& form_;  // read only, by every helper
    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable free_;
    std::vector<Slot> slots_;
    int64_t next_ = 0;           // the next piece a helper takes
    int64_t writtenPieces_ = 0;  // pieces the writer has written
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

bool WriteSnapshotFile(HistorySnapshot& source, int64_t from, int64_t to, const std::filesystem::path& path,
                       const kelp_audio::ExportOptions& options, int helpers, ExportProgress* progress, int& error) {
    const Pieces pieces(from, to);
    const ExportForm form(source, from, to, options);
    Sink writer;
    bool ok = writer.Open(path, source.Rate(), to - from, options.format);
    if (ok && helpers > 0 && pieces.count > 1) {
        Ahead ahead(source, pieces, form, helpers);
        ok = ahead.Helped() ? ahead.Write(writer, progress) : WriteInTurn(source, pieces, form, writer, progress);
    } else if (ok) {
        ok = WriteInTurn(source, pieces, form, writer, progress);
    }
    ok = writer.Close() && ok;
    error = writer.Error();
    return ok && !Stopped(progress);
}
