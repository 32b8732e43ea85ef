#pragma once

// Readable failure messages for tracks: gtest finds PrintTo by argument lookup.

#include <ostream>

#include "nowplaying/track.h"

namespace nowplaying {
inline void PrintTo(const Track& t, std::ostream* os) {
    *os << "{Title \"" << t.Title << "\", Artist \"" << t.Artist << "\", Album \"" << t.Album << "\", Genre \""
        << t.Genre << "\", BPM " << t.BPM << ", Key \"" << t.Key << "\", Source \"" << t.Source
        << "\", Detection \"" << t.Detection << "\"}";
}
}  // namespace nowplaying
