/*
 * Gives each record a JSON form in both directions. The Write overloads emit an object member by
 * member through the Writer. The Read overloads hand DecodeObject a list of Bind pairs, each tying
 * a member name to the field it fills. Every Write and its matching Read use the same camelCase
 * names, and those names must stay in step for a written record to be read back.
 */
#include "models/records.h"

namespace models {

using core::json::Bind;
using core::json::DecodeObject;
using core::json::Value;
using core::json::Writer;

// Members are written in this order. Renaming a key here needs the same change to the matching
// Bind in Read below, or the value is no longer read back.
void Write(Writer& w, const TrackMetadata& v) {
    w.BeginObject();
    w.Member("song", v.Song);
    w.Member("artist", v.Artist);
    w.Member("album", v.Album);
    w.Member("bpm", v.BPM);
    w.Member("key", v.Key);
    w.Member("genre", v.Genre);
    w.Member("energy", v.Energy);
    w.Member("other", v.Other);
    w.Member("confidence", v.Confidence);
    w.EndObject();
}

void Write(Writer& w, const Recommendation& v) {
    w.BeginObject();
    w.Member("song", v.Song);
    w.Member("artist", v.Artist);
    w.Member("album", v.Album);
    w.Member("bpm", v.BPM);
    w.Member("key", v.Key);
    w.Member("genre", v.Genre);
    w.Member("energy", v.Energy);
    w.Member("compatibilityScore", v.CompatibilityScore);
    w.Member("explanation", v.Explanation);
    w.EndObject();
}

void Write(Writer& w, const Analysis& v) {
    w.BeginObject();
    w.Member("playbackDetected", v.PlaybackDetected);
    w.Member("playbackEvidence", v.PlaybackEvidence);
    w.Member("currentTrack", v.CurrentTrack);
    w.Member("recommendations", v.Recommendations);
    w.EndObject();
}

// The JSON names are camelCase while the fields keep their own capitals: AIAvailable goes out as
// aiAvailable, and EssentiaAvailable as essentiaAvailable.
void Write(Writer& w, const AppState& v) {
    w.BeginObject();
    w.Member("aiAvailable", v.AIAvailable);
    w.Member("essentiaAvailable", v.EssentiaAvailable);
    w.Member("provider", v.Provider);
    w.EndObject();
}

// Every Bind reaches DecodeObject at once, so how members are matched, and what happens to a
// missing or extra one, is decided there; path is forwarded to it unchanged.
core::Status Read(const Value& v, TrackMetadata& out, std::string_view path) {
    return DecodeObject(v, path,
                        {Bind("song", out.Song), Bind("artist", out.Artist), Bind("album", out.Album),
                         Bind("bpm", out.BPM), Bind("key", out.Key), Bind("genre", out.Genre),
                         Bind("energy", out.Energy), Bind("other", out.Other), Bind("confidence", out.Confidence)});
}

core::Status Read(const Value& v, Recommendation& out, std::string_view path) {
    return DecodeObject(v, path,
                        {Bind("song", out.Song), Bind("artist", out.Artist), Bind("album", out.Album),
                         Bind("bpm", out.BPM), Bind("key", out.Key), Bind("genre", out.Genre),
                         Bind("energy", out.Energy), Bind("compatibilityScore", out.CompatibilityScore),
                         Bind("explanation", out.Explanation)});
}

// The nested CurrentTrack and Recommendations are bound like plain fields. Recommendations is
// bound to the optional itself, so whether that member may be absent or null is left to Bind.
core::Status Read(const Value& v, Analysis& out, std::string_view path) {
    return DecodeObject(v, path,
                        {Bind("playbackDetected", out.PlaybackDetected),
                         Bind("playbackEvidence", out.PlaybackEvidence), Bind("currentTrack", out.CurrentTrack),
                         Bind("recommendations", out.Recommendations)});
}

core::Status Read(const Value& v, AppState& out, std::string_view path) {
    return DecodeObject(v, path,
                        {Bind("aiAvailable", out.AIAvailable), Bind("essentiaAvailable", out.EssentiaAvailable),
                         Bind("provider", out.Provider)});
}

}  // namespace models
