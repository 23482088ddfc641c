#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "archive/entrylist.h"
#include "package/outcome.h"
#include "package/randomaccesssource.h"

// Reads an archive's entries both ways: with our readers (ListedEntryReader: EntryReader for
// stored and deflated data, straight from where the headers place it, MethodDecoder for the
// rest), and with libarchive's whole reader, as bsdtar reads them. Without GoogleTest, so that
// the fuzz targets can use it too.
namespace quarn::testsupport {

// What one reader made of an entry: its outcome, and the bytes it handed on up to it.
struct Reading {
    Outcome outcome = Outcome::Ok;
    std::string bytes;
    std::string reason;
};

struct ReadingPair {
    std::size_t index = 0;  // in the listing
    Reading entryReader;
    Reading libarchive;
};

// Every listed file, read by our readers on `fast` and by libarchive on `slow`, in the listing's
// order. Each reader needs a source of its own: bytes a
// source lends one reader are gone once it reads for the other. libarchive may not go on from a
// failure: after one, the next entry is read by a new libarchive reader.
std::vector<ReadingPair> ReadBothWays(package::RandomAccessSource& fast,
                                      package::RandomAccessSource& slow,
                                      const std::vector<archive::EntryInfo>& entries);

// Empty when the two readings agree, otherwise how they differ. They agree when they have the
// same outcome and, if that is Ok, the same bytes; a failed reading's bytes are a part of the
// entry's data up to where its reader stopped, so one failed reading's bytes must begin the
// other's.
std::string Disagreement(const ReadingPair& pair);

// Empty when our listing of an archive (its layout) and libarchive's whole reader agree on every
// entry's type, size, mode, time and encryption, otherwise how they differ. Names are not
// compared: ours are the central directory's as its checks mean them (CP936, a Unicode Path
// field only while its CRC-32 holds), which the corpus holds against unzip and zipfile. A link's
// size is not compared: libarchive takes the target with the header and gives the link none.
std::string ListingDisagreement(const std::vector<archive::EntryInfo>& ours,
                                const std::vector<archive::EntryInfo>& libarchive);

}  // namespace quarn::testsupport
