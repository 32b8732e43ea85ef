/*
 * Builds the Serato history database for tests as SQL text. A schema string creates the session
 * and entry tables and inserts one open session. Entry rows render themselves as INSERT
 * statements. A test appends each Entry's Insert() to kHistorySchema and runs the whole script in
 * one Exec.
 */
#pragma once

// Serato's master.sqlite as the tests build it, with the performance history's
// table layout.

#include <optional>
#include <string>
#include <string_view>

namespace seratofixture {

// Serato's performance history: one row per track played in a session.
inline constexpr std::string_view kHistorySchema = R"sql(
CREATE TABLE history_session (id INTEGER PRIMARY KEY, start_time INTEGER, end_time INTEGER);
CREATE TABLE history_entry (
    id INTEGER PRIMARY KEY,
    session_id INTEGER REFERENCES history_session(id),
    file_name TEXT,
    name TEXT,
    artist TEXT,
    album TEXT,
    genre TEXT,
    bpm REAL,
    key TEXT,
    year TEXT,
    comment TEXT,
    start_time INTEGER,
    end_time INTEGER,
    playtime INTEGER,
    deck TEXT,
    played INTEGER,
    added INTEGER,
    app_name TEXT
);
INSERT INTO history_session VALUES (1, 1709290000, -1);
)sql";

// Renders an optional text as an SQL literal: nullopt becomes NULL, and each single quote is
// doubled, so O'Neil becomes 'O''Neil'.
inline std::string quoted(const std::optional<std::string>& s) {
    if (!s) return "NULL";
    std::string out = "'";
    for (char c : *s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// One history_entry row. The defaults make a played entry that is still open (end_time -1), with
// tempo 124 and app name Serato DJ Pro. A test names only what it varies, in
// aggregate-initialisation order: id, name, artist, start, end, played, bpm, app name.
struct Entry {
    int id;
    std::optional<std::string> name;
    std::optional<std::string> artist;
    long long startTime;
    long long endTime = -1;
    int played = 1;
    std::optional<double> bpm = 124;
    std::optional<std::string> appName = "Serato DJ Pro";
    std::optional<std::string> album = "Album";
    std::optional<std::string> genre = "Techno";
    std::optional<std::string> key = "Am";

    // Every row goes into session 1, the only session the schema inserts, with a fixed file name
    // and deck '1'. A nullopt bpm writes NULL, and std::to_string gives six decimals, so 124 is
    // written as 124.000000.
    std::string Insert() const {
        return "INSERT INTO history_entry (id, session_id, file_name, name, artist, album, genre, bpm, key, "
               "start_time, end_time, played, deck, app_name) VALUES (" +
               std::to_string(id) + ", 1, '/music/track.mp3', " + quoted(name) + ", " + quoted(artist) + ", " +
               quoted(album) + ", " + quoted(genre) + ", " + (bpm ? std::to_string(*bpm) : std::string("NULL")) +
               ", " + quoted(key) + ", " + std::to_string(startTime) + ", " + std::to_string(endTime) + ", " +
               std::to_string(played) + ", '1', " + quoted(appName) + ");";
    }
};

}  // namespace seratofixture
