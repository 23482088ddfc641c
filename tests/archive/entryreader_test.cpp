// EntryReader reads stored and deflated entries straight from the archive, in pieces and windows
// of its own; libarchive's reader is the path it stands in for. Each archive here is read both
// ways, each reader through a view of its own, and the two must give the same bytes and the
// same outcome for every entry: across the sizes where EntryReader's pieces and windows change,
// every zlib level and strategy, data of every kind, and damage of every kind.

#include "archive/entryreader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "package/decryptedview.h"
#include "tests/archive/archivefixture.h"
#include "tests/support/outcomes.h"
#include "tests/support/rawzip.h"
#include "tests/support/tworeaders.h"

using namespace quarn::archive;
using namespace quarn::testsupport;

namespace {

constexpr std::size_t kKiB = 1024;
// Where EntryReader changes how it reads: entries of up to 16 KiB through a window of 64 KiB
// that serves many of them, the others in pieces of 256 KiB; inflated data is handed on a
// zlib window of 32 KiB at a time.
constexpr std::size_t kSmallEntry = 16 * kKiB;
constexpr std::size_t kWindow = 64 * kKiB;
constexpr std::size_t kPiece = 256 * kKiB;
constexpr std::size_t kInflated = 32 * kKiB;
// A local header as RawZip writes it: the fixed part and the name, no extra field.
constexpr std::size_t kLocalHeader = 30;

enum class Kind { kOneByte, kZeros, kRandom, kText };

const char* NameOf(Kind kind) {
    switch (kind) {
        case Kind::kOneByte:
            return "one byte";
        case Kind::kZeros:
            return "zeros";
        case Kind::kRandom:
            return "random";
        case Kind::kText:
            return "text";
    }
    return "";
}

std::string Data(Kind kind, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data;
    data.reserve(size);
    switch (kind) {
        case Kind::kOneByte:
            data.assign(size, 'a');
            break;
        case Kind::kZeros:
            data.assign(size, '\0');
            break;
        case Kind::kRandom:
            while (data.size() < size) {
                const auto word = static_cast<std::uint32_t>(random());
                for (int shift = 0; shift < 32 && data.size() < size; shift += 8)
                    data += static_cast<char>(word >> shift & 0xFF);
            }
            break;
        case Kind::kText: {
            // Words of a vocabulary of its own, one space or line apart: deflate finds matches and
            // literals alike in it, as in configuration files and keys in PEM.
            static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
            std::vector<std::string> words(512);
            for (std::string& word : words) {
                for (std::size_t length = 2 + random() % 8; word.size() < length;)
                    word += kLetters[random() % (std::size(kLetters) - 1)];
            }
            while (data.size() < size) {
                data += words[random() % words.size()];
                data += random() % 7 == 0 ? '\n' : ' ';
            }
            data.resize(size);
            break;
        }
    }
    return data;
}

RawEntry Stored(std::string name, std::string data) {
    return RawFile(std::move(name), std::move(data));
}

RawEntry Deflated(std::string name, std::string data, int level, int strategy) {
    RawEntry entry = RawFile(std::move(name), std::move(data));
    entry.packed = Deflate(entry.data, level, strategy);
    return entry;
}

// Random data of the size whose deflate stream at this level and strategy is `packedSize`
// bytes long. Random data deflates to stored blocks, whose length grows with the data's.
RawEntry DeflatedToSize(std::string name, std::size_t packedSize, int level, int strategy,
                        unsigned seed) {
    std::size_t size = packedSize;
    RawEntry entry;
    for (int attempt = 0; attempt < 8; ++attempt) {
        entry = Deflated(name, Data(Kind::kRandom, size, seed), level, strategy);
        if (entry.packed->size() == packedSize) break;
        size = size + packedSize - entry.packed->size();
    }
    EXPECT_EQ(entry.packed->size(), packedSize) << name;
    return entry;
}

class EntryReaderAgainstLibarchive : public ArchiveFixture {
protected:
    // Reads every entry both ways and expects the two readings to agree; an entry read whole
    // must also be the data it was made of (both readers could be wrong alike). The readings.
    std::vector<ReadingPair> Compare(const std::vector<RawEntry>& raw, const std::string& archive) {
        Open(archive);
        if (HasFatalFailure()) return {};
        const std::vector<EntryInfo> entries = List();
        quarn::package::DecryptedView other(kPassword, log_);
        EXPECT_EQ(other.Open(package_), Outcome::Ok);
        std::vector<ReadingPair> pairs = ReadBothWays(*view_, other, entries);
        EXPECT_EQ(pairs.size(), raw.size()) << "EntryReader takes every entry here";
        for (const ReadingPair& pair : pairs) {
            const std::string_view name = entries[pair.index].name;
            EXPECT_EQ(Disagreement(pair), "") << name;
            if (pair.entryReader.outcome == Outcome::Ok && pair.index < raw.size()) {
                EXPECT_TRUE(pair.entryReader.bytes == raw[pair.index].data)
                    << name << ": read whole, yet not the data it was made of";
            }
        }
        return pairs;
    }
    std::vector<ReadingPair> Compare(const std::vector<RawEntry>& raw) {
        return Compare(raw, RawZip(raw));
    }
};

// Stored entries across every boundary, one after another, so that small ones follow large
// ones and the window is read anew.
TEST_F(EntryReaderAgainstLibarchive, StoredEntriesAcrossEveryBoundary) {
    std::vector<RawEntry> entries;
    unsigned seed = 1;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kSmallEntry - 1, kSmallEntry,
                             kSmallEntry + 1, kWindow - 1, kWindow, kWindow + 1, kPiece - 1, kPiece,
                             kPiece + 1, 2 * kPiece + 3, 3 * kPiece - 2, std::size_t{100}}) {
        const Kind kind = seed % 2 == 0 ? Kind::kText : Kind::kRandom;
        entries.push_back(Stored("s" + std::to_string(size), Data(kind, size, seed++)));
    }
    Compare(entries);
}

// Inflated data crossing zlib's window and the input pieces, at every level and with every
// strategy: the last input of an entry may inflate to more than is left of the window. Each size
// meets each kind of data across the table.
TEST_F(EntryReaderAgainstLibarchive, DeflatedEntriesAtEveryLevelAndStrategy) {
    struct Setting {
        int level;
        int strategy;
    };
    // Huffman-only looks for no matches and RLE for runs alone, so their level hardly matters.
    std::vector<Setting> settings = {{1, Z_FILTERED}, {9, Z_FILTERED},     {1, Z_FIXED},
                                     {9, Z_FIXED},    {6, Z_HUFFMAN_ONLY}, {6, Z_RLE}};
    for (int level = 0; level <= 9; ++level)
        settings.push_back({level, Z_DEFAULT_STRATEGY});
    const std::size_t sizes[] = {
        1,      kInflated - 1, kInflated,    kInflated + 1,   2 * kInflated, kPiece - 1,
        kPiece, kPiece + 1,    kPiece + 100, 2 * kPiece + 60, 3 * kPiece + 1};
    const Kind kinds[] = {Kind::kOneByte, Kind::kZeros, Kind::kText, Kind::kRandom};
    unsigned turn = 0;
    for (const Setting& setting : settings) {
        SCOPED_TRACE("level " + std::to_string(setting.level) + ", strategy " +
                     std::to_string(setting.strategy));
        std::vector<RawEntry> entries;
        for (std::size_t size : sizes) {
            const Kind kind = kinds[turn++ % std::size(kinds)];
            entries.push_back(Deflated(std::string(NameOf(kind)) + " " + std::to_string(size),
                                       Data(kind, size, turn), setting.level, setting.strategy));
        }
        Compare(entries);
    }
}

// Deflate streams whose own length crosses the small-entry bound, the window and the input
// pieces.
TEST_F(EntryReaderAgainstLibarchive, DeflateStreamsAcrossEveryInputBoundary) {
    std::vector<RawEntry> entries;
    unsigned seed = 1;
    for (std::size_t packed : {kSmallEntry - 1, kSmallEntry, kSmallEntry + 1, kWindow - 1, kWindow,
                               kWindow + 1, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 1}) {
        const int level = seed % 3 == 0 ? 0 : (seed % 3 == 1 ? 6 : 9);
        entries.push_back(DeflatedToSize("d" + std::to_string(packed), packed, level,
                                         seed % 2 == 0 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY,
                                         seed));
        ++seed;
    }
    Compare(entries);
}

// Small entries lie side by side, and one window serves many: here the fourth entry of each
// window ends one byte before its end, at its last byte, or one byte past it, and the next
// window begins there.
TEST_F(EntryReaderAgainstLibarchive, SmallEntriesEndingAtTheWindowsEdge) {
    // Four entries of `kSpan` bytes with their headers fill a window after the first header.
    const std::string name = "entry-0000";
    const std::size_t span = (kWindow + kLocalHeader + name.size()) / 4;
    ASSERT_EQ(span * 4, kWindow + kLocalHeader + name.size());
    const std::size_t fill = span - kLocalHeader - name.size();
    for (int past : {-1, 0, 1}) {
        SCOPED_TRACE("the fourth entry ends " + std::to_string(past) + " past the window");
        std::vector<RawEntry> entries;
        for (unsigned i = 0; i < 14; ++i) {
            std::string entryName = "entry-" + std::to_string(1000 + i);
            const std::size_t size =
                i % 4 == 3 ? fill + static_cast<std::size_t>(past + 1) - 1 : fill;
            // Stored and deflated alike: level 0 writes one stored block of 5 bytes' header.
            if (i % 2 == 0) {
                entries.push_back(Stored(entryName, Data(Kind::kRandom, size, i)));
            } else {
                RawEntry entry =
                    Deflated(entryName, Data(Kind::kRandom, size - 5, i), 0, Z_DEFAULT_STRATEGY);
                EXPECT_EQ(entry.packed->size(), size);
                entries.push_back(std::move(entry));
            }
        }
        Compare(entries);
    }
}

// Many small entries of every kind and size, stored and deflated, lying across windows at
// places no rule chose.
TEST_F(EntryReaderAgainstLibarchive, ManySmallEntriesSideBySide) {
    std::mt19937 random(7);
    std::vector<RawEntry> entries;
    const Kind kinds[] = {Kind::kOneByte, Kind::kZeros, Kind::kText, Kind::kRandom};
    for (unsigned i = 0; i < 80; ++i) {
        const std::size_t size = random() % (kSmallEntry + 64);
        const Kind kind = kinds[i % std::size(kinds)];
        std::string name = "f" + std::to_string(i);
        std::string data = Data(kind, size, i);
        if (i % 3 == 0) {
            entries.push_back(Stored(name, std::move(data)));
        } else {
            entries.push_back(Deflated(name, std::move(data), static_cast<int>(random() % 10),
                                       i % 5 == 0 ? Z_RLE : Z_DEFAULT_STRATEGY));
        }
    }
    Compare(entries);

    // In any order, as the extraction's threads ask for them, each entry is its data: a window
    // is never taken for another place of the archive.
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    const std::vector<EntryInfo> listed = List();
    EntryReader reader(*view_);
    for (std::size_t i : order) {
        std::string bytes;
        quarn::package::Failure failure;
        ASSERT_EQ(reader.Read(
                      listed[i],
                      [&bytes](const void* data, std::size_t size) {
                          bytes.append(static_cast<const char*>(data), size);
                          return Outcome::Ok;
                      },
                      failure),
                  Outcome::Ok)
            << failure.reason;
        EXPECT_TRUE(bytes == entries[i].data) << listed[i].name;
    }
}

// Damage of each kind, done to entries of each shape, each between two whole entries: both
// readers must come to the same outcome, and an entry read whole must be its data still (a
// flipped bit that only deflate's padding held changes nothing).
TEST_F(EntryReaderAgainstLibarchive, DamagedEntriesGetTheSameOutcome) {
    const std::vector<RawEntry> shapes = {
        Stored("stored small", Data(Kind::kRandom, 5000, 1)),
        Stored("stored large", Data(Kind::kText, kPiece + 7, 2)),
        Deflated("text small", Data(Kind::kText, 3 * kSmallEntry, 3), 6, Z_DEFAULT_STRATEGY),
        Deflated("text large", Data(Kind::kText, 4 * kPiece, 4), 9, Z_DEFAULT_STRATEGY),
        Deflated("one byte", Data(Kind::kOneByte, 2 * kPiece + 60, 5), 9, Z_DEFAULT_STRATEGY),
        Deflated("random", Data(Kind::kRandom, kPiece + 1, 6), 1, Z_DEFAULT_STRATEGY),
    };
    enum class Flip { kNone, kFirst, kMiddle, kLast };
    struct Damage {
        const char* name;
        std::function<void(RawEntry&)> change;  // to the entry RawZip writes
        Flip flip = Flip::kNone;                // a byte of its compressed data, once written
        // A flipped bit that only deflate's padding held changes nothing.
        bool mustFail = true;
        bool storedToo = true;  // whether it can be done to a stored entry
    };
    const auto packedSize = [](const RawEntry& entry) {
        return static_cast<std::uint32_t>(entry.packed ? entry.packed->size() : entry.data.size());
    };
    const Damage damages[] = {
        {"a byte flipped at the start", nullptr, Flip::kFirst},
        {"a byte flipped in the middle", nullptr, Flip::kMiddle},
        {"the last byte flipped", nullptr, Flip::kLast, false},
        {"another CRC-32", [](RawEntry& e) { e.declaredCrc = ~0u; }},
        {"a size one byte short",
         [](RawEntry& e) { e.declaredSize = static_cast<std::uint32_t>(e.data.size() - 1); }},
        {"a size one byte long",
         [](RawEntry& e) { e.declaredSize = static_cast<std::uint32_t>(e.data.size() + 1); }},
        {"the compressed size one byte short",
         [&](RawEntry& e) { e.declaredCompressedSize = packedSize(e) - 1; }},
        {"a byte beyond the end of the stream", [](RawEntry& e) { e.packed->push_back('\0'); },
         Flip::kNone, true, false},
        {"the compressed size cut to half",
         [&](RawEntry& e) { e.declaredCompressedSize = packedSize(e) / 2; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::vector<RawEntry> entries;
        std::vector<std::size_t> damaged;
        for (const RawEntry& shape : shapes) {
            entries.push_back(Stored("before " + shape.name, "whole"));
            entries.push_back(shape);
            if (!shape.packed && !damage.storedToo) continue;
            damaged.push_back(entries.size() - 1);
            if (damage.change) damage.change(entries.back());
        }
        entries.push_back(Stored("after", "whole"));
        std::string archive = RawZip(entries);
        if (damage.flip != Flip::kNone) {
            // Where each entry's data lies, from the archive before the damage.
            Open(archive);
            const std::vector<EntryInfo> listed = List();
            ASSERT_EQ(listed.size(), entries.size());
            for (std::size_t i : damaged) {
                const DataExtent& data = listed[i].data;
                const std::uint64_t at = damage.flip == Flip::kFirst    ? 0
                                         : damage.flip == Flip::kMiddle ? data.compressedSize / 2
                                                                        : data.compressedSize - 1;
                archive[data.offset + at] ^= 0x5A;
            }
        }
        const std::vector<ReadingPair> pairs = Compare(entries, archive);
        for (const ReadingPair& pair : pairs) {
            const bool wasDamaged =
                std::find(damaged.begin(), damaged.end(), pair.index) != damaged.end();
            if (!wasDamaged) {
                EXPECT_EQ(pair.entryReader.outcome, Outcome::Ok) << entries[pair.index].name;
            } else if (damage.mustFail) {
                EXPECT_EQ(pair.entryReader.outcome, Outcome::ArchiveDamaged)
                    << entries[pair.index].name;
            }
        }
    }
}

// An entry written as a stream has its CRC-32 and sizes in a data descriptor behind its data;
// both readers hold the data to what the central directory declares, whatever the descriptor
// says. (A descriptor announced but given no room is the directory's checks to refuse.)
TEST_F(EntryReaderAgainstLibarchive, DataDescriptorsLeaveTheVerdictToTheCentralDirectory) {
    const RawEntry shapes[] = {
        Deflated("deflated", Data(Kind::kText, 70000, 9), 6, Z_DEFAULT_STRATEGY),
        Stored("stored", Data(Kind::kRandom, 3000, 8)),
    };
    struct Case {
        const char* name;
        std::function<std::string(std::uint32_t crc, std::size_t packed, std::size_t size)> make;
    };
    const Case cases[] = {
        {"as the central directory",
         [](auto crc, auto packed, auto size) { return DataDescriptor(crc, packed, size); }},
        {"without its signature",
         [](auto crc, auto packed, auto size) {
             return DataDescriptor(crc, packed, size).substr(4);
         }},
        {"with sizes of 8 bytes",
         [](auto crc, auto packed, auto size) { return DataDescriptor(crc, packed, size, true); }},
        {"another CRC-32",
         [](auto crc, auto packed, auto size) { return DataDescriptor(crc ^ 1, packed, size); }},
        {"other sizes", [](auto crc, auto packed,
                           auto size) { return DataDescriptor(crc, packed + 1, size - 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("a descriptor ") + c.name);
        std::vector<RawEntry> entries;
        for (const RawEntry& shape : shapes) {
            entries.push_back(shape);
            entries.back().descriptor =
                c.make(Crc32(shape.data), shape.packed ? shape.packed->size() : shape.data.size(),
                       shape.data.size());
        }
        entries.push_back(Stored("after", "whole"));
        for (const ReadingPair& pair : Compare(entries))
            EXPECT_EQ(pair.entryReader.outcome, Outcome::Ok) << entries[pair.index].name;
    }
}

// An empty entry packed with deflate comes as no compressed bytes at all from some writers and
// as a stream of nothing from others; either is no data, which its size and CRC-32 then judge.
// A stream that is cut short, though, is damage.
TEST_F(EntryReaderAgainstLibarchive, EmptyEntriesPackedWithDeflate) {
    struct Case {
        const char* name;
        std::string packed;
        std::optional<std::uint32_t> declaredSize;
        Outcome result;
    };
    const Case cases[] = {
        {"no bytes", "", {}, Outcome::Ok},
        {"zlib's stream of nothing", Deflate("", 6, Z_DEFAULT_STRATEGY), {}, Outcome::Ok},
        {"an empty stored block", std::string("\x01\x00\x00\xff\xff", 5), {}, Outcome::Ok},
        {"an empty stored block, then an empty fixed one",
         std::string("\x00\x00\x00\xff\xff\x03\x00", 7),
         {},
         Outcome::Ok},
        {"no bytes for five declared", "", 5, Outcome::ArchiveDamaged},
        {"a fixed block without its end", "\x03", {}, Outcome::ArchiveDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawEntry entry = RawFile("empty", "");
        entry.packed = c.packed;
        entry.declaredSize = c.declaredSize;
        const std::vector<RawEntry> entries = {entry, Stored("after", "whole")};
        const std::vector<ReadingPair> pairs = Compare(entries);
        ASSERT_EQ(pairs.size(), entries.size());
        EXPECT_EQ(pairs[0].entryReader.outcome, c.result) << pairs[0].entryReader.reason;
    }
}

}  // namespace
