/*
 * Builds an empty digiKam-like database as a list of SQL strings. Running them in list order
 * matters, because the indexes and the final insert name tables created earlier in the list. There
 * are no foreign keys or triggers, so deleting an image row leaves its tags, comments and position
 * rows behind.
 */
#pragma once
// The core tables of digiKam 7.9's SQLite schema (digikam4.db, as digiKam's dbconfig.xml creates
// them), for the test fixtures and the benchmark.

#include <vector>

// Each element holds one complete statement without a closing semicolon, and the pointers refer to
// string literals, so they stay valid after the vector is gone.
inline std::vector<const char *> digikamSchema()
{
    // Adjacent literals join into one string, so the comma alone separates statements; dropping
    // one would merge two of them. SQLite treats NULLs as distinct in UNIQUE constraints, so two
    // Images rows with a NULL album may share a name.
    return {
        "CREATE TABLE AlbumRoots (id INTEGER PRIMARY KEY, label TEXT, status INTEGER NOT NULL, type INTEGER NOT NULL,"
        " identifier TEXT, specificPath TEXT, caseSensitivity INTEGER, UNIQUE(identifier, specificPath))",
        "CREATE TABLE Albums (id INTEGER PRIMARY KEY, albumRoot INTEGER NOT NULL, relativePath TEXT NOT NULL, date DATE,"
        " caption TEXT, collection TEXT, icon INTEGER, modificationDate DATETIME, UNIQUE(albumRoot, relativePath))",
        "CREATE TABLE Images (id INTEGER PRIMARY KEY, album INTEGER, name TEXT NOT NULL, status INTEGER NOT NULL,"
        " category INTEGER NOT NULL, modificationDate DATETIME, fileSize INTEGER, uniqueHash TEXT, manualOrder INTEGER,"
        " UNIQUE (album, name))",
        "CREATE TABLE ImageInformation (imageid INTEGER PRIMARY KEY, rating INTEGER, creationDate DATETIME,"
        " digitizationDate DATETIME, orientation INTEGER, width INTEGER, height INTEGER, format TEXT,"
        " colorDepth INTEGER, colorModel INTEGER)",
        "CREATE TABLE ImagePositions (imageid INTEGER PRIMARY KEY, latitude TEXT, latitudeNumber REAL, longitude TEXT,"
        " longitudeNumber REAL, altitude REAL, orientation REAL, tilt REAL, roll REAL, accuracy REAL, description TEXT)",
        "CREATE TABLE ImageComments (id INTEGER PRIMARY KEY, imageid INTEGER, type INTEGER, language TEXT, author TEXT,"
        " date DATETIME, comment TEXT, UNIQUE(imageid, type, language, author))",
        "CREATE TABLE Tags (id INTEGER PRIMARY KEY, pid INTEGER, name TEXT NOT NULL, icon INTEGER, iconkde TEXT,"
        " UNIQUE (name, pid))",
        "CREATE TABLE ImageTags (imageid INTEGER NOT NULL, tagid INTEGER NOT NULL, UNIQUE (imageid, tagid))",
        "CREATE TABLE Settings (keyword TEXT NOT NULL UNIQUE, value TEXT)",
        "CREATE INDEX dir_index ON Images (album)",
        "CREATE INDEX image_name_index ON Images (name)",
        "CREATE INDEX tag_index ON ImageTags (tagid)",
        "CREATE INDEX tag_id_index ON ImageTags (imageid)",
        "CREATE INDEX comments_imageid_index ON ImageComments (imageid)",
        "INSERT INTO Settings VALUES ('DBVersion', '12')",
    };
}
