// How a selection's frames are made for the way out (a file, or an audition of it): the
// history's 24-bit values as they are (a plain 24-bit WAV or FLAC, today's file), or shaped by
// the file options (fades, normalising) and converted for the format.
#pragma once

#include <cstdint>
#include <optional>

#include "audio/export_options.h"
#include "capture/history_reader.h"

struct ExportForm {
    kelp_audio::ExportOptions options;
    std::optional<kelp_audio::ExportShaping> shaping;  // none: the values as they are
    int64_t from = 0;                                  // the selection's first frame

    // For frames [f, t) of `source`: normalising reads the selection's peak from it.
    ExportForm(HistorySnapshot& source, int64_t f, int64_t t, const kelp_audio::ExportOptions& o) : options(o), from(f) {
        const bool asTheyAre =
            o.Unshaped() && (o.format == kelp_audio::FileFormat::Wav24 || o.format == kelp_audio::FileFormat::Flac24);
        if (!asTheyAre) shaping.emplace(o, t - f, source.Rate(), o.normalize ? source.Peak24(f, t) : 0);
    }
};
