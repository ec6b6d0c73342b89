// Correction files as user presets: the name rule, reading (limits, odd
// files) and storing into the record (overwrite, the 100 limit).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../test_util.h"
#include "store/preset_import.h"
#include "store/settings.h"

namespace {

using test_util::TempDir;

void write(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

std::string fffd(int n) {
    std::string s;
    while (n-- > 0) s += "\xef\xbf\xbd";  // U+FFFD
    return s;
}

TEST(ImportName, StripsExtensionSuffixAndCuts) {
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"/x/y/HD 600 ParametricEQ.txt", "HD 600"},
        {"HD 600 FixedBandEQ.txt", "HD 600"},
        {"dir.d/HD 600 GraphicEQ.txt", "HD 600"},
        {"HD 600 GraphicEQ ParametricEQ.txt", "HD 600 GraphicEQ"},  // only one suffix
        {"HD600ParametricEQ.txt", "HD600ParametricEQ"},              // needs the blank
        {"Some.Model.v2.txt", "Some.Model.v2"},
        {"noext", "noext"},
        {".txt", ".txt"},  // a dot file has no extension
        {" ParametricEQ.txt", "Import"},
        {"/a/b/", "b"},
        {"tab\there\n.txt", "tab here"},
        // what is not UTF-8 becomes U+FFFD
        {"bad\xff\xfe utf.txt", "bad\xef\xbf\xbd\xef\xbf\xbd utf"},
        // a surrogate, two overlong forms, a value above U+10FFFF, an F5 lead byte
        {"s\xed\xa0\x80 o\xe0\x80\x80\xf0\x80\x80\x80 b\xf4\x90\x80\x80 f\xf5.txt",
         "s" + fffd(3) + " o" + fffd(7) + " b" + fffd(4) + " f" + fffd(1)},
        {"0123456789012345678901234567890123456789.txt", "01234567890123456789012345678901"},
        // 31 letters and a two-byte character: 32 characters, kept whole
        {"abcdefghijklmnopqrstuvwxyzabcde\xc3\xa4xyz.txt", "abcdefghijklmnopqrstuvwxyzabcde\xc3\xa4"},
        {"0123456789012345678901234567890 rest.txt", "0123456789012345678901234567890"},  // no blank left at the end
    };
    for (const auto& c : cases) EXPECT_EQ(settings::import_name(c.path), c.name) << c.path;
}

TEST(ReadCorrection, ReadsFitsAndNamesAFile) {
    TempDir dir;
    const std::string path = dir / "Brand Model ParametricEQ.txt";
    write(path, "Preamp: -6 dB\r\nFilter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\r\n");
    const settings::Import imp = settings::read_correction(path);
    ASSERT_EQ(imp.status, settings::ImportStatus::ok);
    EXPECT_EQ(imp.name, "Brand Model");
    EXPECT_FLOAT_EQ(imp.fit.curve.band[5], 6);
    EXPECT_FLOAT_EQ(imp.fit.curve.preamp, -6);
    EXPECT_FALSE(imp.truncated);
}

TEST(ReadCorrection, OddFilesAreRefusedNotFatal) {
    TempDir dir;
    write(dir / "empty.txt", "");
    write(dir / "binary.txt", std::string("\x7f" "ELF\0\0\x01", 7));
    mkdir((dir / "folder.txt").c_str(), 0700);
    mkfifo((dir / "fifo.txt").c_str(), 0600);
    const struct {
        std::string path;
        settings::ImportStatus status;
        eq::ParseStatus parse;
    } cases[] = {
        {dir / "missing.txt", settings::ImportStatus::unreadable, eq::ParseStatus::ok},
        {dir / "folder.txt", settings::ImportStatus::unreadable, eq::ParseStatus::ok},
        {dir / "fifo.txt", settings::ImportStatus::unreadable, eq::ParseStatus::ok},
        {dir / "empty.txt", settings::ImportStatus::parse, eq::ParseStatus::empty},
        {dir / "binary.txt", settings::ImportStatus::parse, eq::ParseStatus::binary},
    };
    for (const auto& c : cases) {
        const settings::Import imp = settings::read_correction(c.path);
        EXPECT_EQ(imp.status, c.status) << c.path;
        if (c.status == settings::ImportStatus::parse) {
            EXPECT_EQ(imp.parse.status, c.parse) << c.path;
        }
    }
    EXPECT_EQ(settings::read_correction(dir / "missing.txt").error, ENOENT);
}

TEST(ReadCorrection, ReadsOnlyTheFirstMebibyte) {
    TempDir dir;
    const std::string path = dir / "huge.txt";
    // 100 MB, sparse: a good first line, then NULs up to the end. Only the
    // first MiB is read, and its cut last "line" (all NULs) is dropped.
    write(path, "Preamp: -2 dB\n");
    {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "x", 1, 100 * 1000 * 1000), 1);
        close(fd);
    }
    settings::Import imp = settings::read_correction(path);
    ASSERT_EQ(imp.status, settings::ImportStatus::ok);
    EXPECT_TRUE(imp.truncated);
    EXPECT_FLOAT_EQ(imp.fit.curve.preamp, -2);

    // Text all the way, with a line cut at the limit: that line is dropped.
    std::string text = "Preamp: -2 dB\n";
    while (text.size() < settings::kImportReadLimit - 20) text += "# padding padding padding\n";
    text += "Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1.41\n";  // crosses the limit
    text += std::string(4096, '#') + "\n";
    write(path, text);
    imp = settings::read_correction(path);
    ASSERT_EQ(imp.status, settings::ImportStatus::ok) << imp.parse.detail;
    EXPECT_TRUE(imp.truncated);
    EXPECT_TRUE(imp.parse.file.filters.empty());
    EXPECT_FLOAT_EQ(imp.fit.curve.preamp, -2);

    // No complete line in the first MiB: that, not an empty file.
    write(path, "Preamp: -2 dB" + std::string(settings::kImportReadLimit + 10, ' '));
    imp = settings::read_correction(path);
    EXPECT_EQ(imp.status, settings::ImportStatus::no_line);
    EXPECT_TRUE(imp.truncated);
}

TEST(AddImported, OverwritesSelectsAndStopsAtOneHundred) {
    Settings s;
    eq::Curve c;
    c.band[3] = 4;
    c.preamp = -4;
    EXPECT_EQ(settings::add_imported(s, "HD 600", c), settings::AddResult::added);
    EXPECT_EQ(s.preset, "u:HD 600");
    EXPECT_TRUE(eq::same(s.curve, c));
    c.band[3] = 2;
    EXPECT_EQ(settings::add_imported(s, "HD 600", c), settings::AddResult::overwritten);
    ASSERT_EQ(s.user_presets.size(), 1u);
    EXPECT_FLOAT_EQ(s.user_presets[0].curve.band[3], 2);

    for (int i = 1; i < 100; ++i) s.user_presets.push_back({"p" + std::to_string(i), eq::Curve()});
    const Settings before = s;
    s.preset = "b:preset_flat";
    EXPECT_EQ(settings::add_imported(s, "one too many", c), settings::AddResult::full);
    EXPECT_EQ(s.user_presets.size(), 100u);
    EXPECT_EQ(s.preset, "b:preset_flat");  // nothing selected either
    EXPECT_EQ(settings::add_imported(s, "p42", c), settings::AddResult::overwritten);  // still allowed
    EXPECT_EQ(s.preset, "u:p42");
    // and it survives the file format
    const Settings back = settings::deserialize(settings::serialize(s));
    EXPECT_EQ(back.preset, "u:p42");
    EXPECT_TRUE(eq::same(back.user_presets[42].curve, c));
    (void)before;
}

}  // namespace
