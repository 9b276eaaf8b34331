#include "tests/app/DialogHarness.h"
#include "tests/support/TempDir.h"

#include "app/Settings.h"
#include "platform/CFormat.h"

#include <QCheckBox>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

// Runs the test body with a temporary folder as the current directory.
class InTempDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        previous_ = buffer;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(previous_.c_str()), 0); }

    void writeParams(const std::string& bytes) { std::ofstream("params.txt", std::ios::binary) << bytes; }
    std::string readParams()
    {
        std::ifstream in("params.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    TempDir dir_;
    std::string previous_;
};

}  // namespace

TEST_F(InTempDirectory, SettingsFileIsReadAtStart)
{
    const struct {
        const char* name;
        std::string contents;  // "-" for no file at all
        int rows, cols;
        double cell;
        int zero;
        const char* cellField;
    } cases[] = {
        {"no file", "-", 5, 8, 26.0, 0, "26"},
        {"all four", "7,10,24.5,1", 7, 10, 24.5, 1, "24.5"},
        {"rows and columns", "7,10", 7, 10, 26.0, 0, "26"},
        {"spaces end the token", "7, 10, 24.5, 1", 7, 8, 26.0, 0, "26"},
        {"fourth value 2", "7,10,24.5,2", 7, 10, 24.5, 0, "24.5"},
        {"negative and zero", "-3,0,1,1", -3, 0, 1.0, 1, "1"},
        {"empty file", "", 5, 8, 26.0, 0, "26"},
        {"second line ignored", "4,5,20,0\n9,9,9,1", 4, 5, 20.0, 0, "20"},
        {"rows out of range", "99999999999,10,24.5,1", 5, 8, 26.0, 0, "26"},
        {"size not finite", "7,10,1e999,1", 7, 10, 26.0, 0, "26"},
        {"long token", std::string("6,7,") + std::string(1015, '1') + "," + std::string(3000, '9'), 6, 7, 26.0, 0,
         "26"},
        {"binary junk", std::string("\x01\xff\x00\x7f junk", 10), 5, 8, 26.0, 0, "26"},
    };
    for (const auto& c : cases) {
        unlink("params.txt");
        if (c.contents != "-")
            writeParams(c.contents);
        DialogHarness h;
        EXPECT_EQ(h.dialog->m_gridRows, c.rows) << c.name;
        EXPECT_EQ(h.dialog->m_gridCols, c.cols) << c.name;
        EXPECT_EQ(h.dialog->m_cellSizeMm, c.cell) << c.name;
        EXPECT_EQ(h.dialog->m_zeroDistortion, c.zero) << c.name;
        EXPECT_EQ(h.edit(IDC_CELL_SIZE)->text(), c.cellField) << c.name;
        EXPECT_EQ(static_cast<QCheckBox*>(h.dialog->control(IDC_ZERO_DISTORTION))->isChecked(), c.zero == 1)
            << c.name;
        EXPECT_TRUE(h.prompts->messages.isEmpty()) << c.name;
    }
}

TEST_F(InTempDirectory, SaveSettingsWritesOneLineAndReadsBack)
{
    {
        DialogHarness h;
        h.dialog->OnSaveSettings();
        EXPECT_EQ(readParams(), "5,8,26.000000,0");
        h.edit(IDC_GRID_ROWS)->setText("9");
        h.edit(IDC_GRID_COLS)->setText("6");
        h.edit(IDC_CELL_SIZE)->setText("24.25");
        static_cast<QCheckBox*>(h.dialog->control(IDC_ZERO_DISTORTION))->setChecked(true);
        h.dialog->OnSaveSettings();
        EXPECT_EQ(readParams(), "9,6,24.250000,1");
        EXPECT_TRUE(h.prompts->messages.isEmpty());
    }
    DialogHarness again;
    EXPECT_EQ(again.dialog->m_gridRows, 9);
    EXPECT_EQ(again.dialog->m_cellSizeMm, 24.25);
    EXPECT_EQ(again.dialog->m_zeroDistortion, 1);
}

TEST_F(InTempDirectory, FailedSaveKeepsTheOldFileAndSaysSo)
{
    writeParams("7,10,24.5,1");
    DialogHarness h;
    // A folder in place of the temporary's parent makes the write fail.
    ASSERT_EQ(unlink("params.txt"), 0);
    ASSERT_EQ(mkdir("params.txt", 0755), 0);
    h.dialog->OnSaveSettings();
    EXPECT_EQ(h.prompts->messages, QStringList{"fail to save parameter setting!\ncannot replace 'params.txt': " +
                                               QString::fromUtf8(std::strerror(EISDIR))});
    std::string reason;
    EXPECT_FALSE(saveSettingsFile("params.txt", GridSettings(), &reason));
    EXPECT_EQ(reason, "cannot replace 'params.txt': " + std::string(std::strerror(EISDIR)));
    ASSERT_EQ(rmdir("params.txt"), 0);
}

TEST(SettingsFormat, UsesADecimalPointInAnyLocale)
{
    EXPECT_EQ(formatSettings({5, 8, 26.0, 0}), "5,8,26.000000,0");
    EXPECT_EQ(formatSettings({4, 5, 0.125, 7}), "4,5,0.125000,1");
}

// The settings file has always been read as sscanf's "%lf" reads it; the
// reader keeps to that in every locale and only adds its range rule. Where
// glibc's sscanf swallows a dangling exponent (it cannot give back more than
// one character), the reader stops before it, so that "26e," is not taken
// for a number followed by a comma.
TEST(CLocaleNumbers, DoublesReadAsSscanfReadsThem)
{
    struct Case {
        const char* text;
        int length;         // characters read; -1: refused
        int sscanfLength;   // where sscanf reads another length; 0: the same
    };
    const Case cases[] = {
        {"26", 2, 0},
        {"26e", 2, 3},
        {"26e+", 2, 4},
        {"26e-x", 2, 4},
        {"1e+5x", 4, 0},
        {"1,5", 1, 0},
        {".5", 2, 0},
        {"5.", 2, 0},
        {" 5", 2, 0},
        {"\t\n7", 3, 0},
        {"-0", 2, 0},
        // Denormals, and values that round to 0, are what sscanf gives too.
        {"1e-310", 6, 0},
        {"-1e-310", 7, 0},
        {"4.9e-324", 8, 0},
        {"1e-400", 6, 0},
        {"2.2250738585072014e-308", 23, 0},
        // Hex floats, as the C library reads them.
        {"0x1p3", 5, 0},
        {"0x1.8p1", 7, 0},
        {"0x1p-1074", 9, 0},
        {"0x1p", 3, 4},
        {"0x", 1, -1},  // sscanf reads nothing at all
        // Overflow and non-finite values are refused.
        {"1e400", -1, 0},
        {"-1e400", -1, 0},
        {"nan", -1, 0},
        {"inf", -1, 0},
        {"-INFINITY", -1, 0},
        // No number.
        {"e5", -1, 0},
        {".", -1, 0},
        {"+", -1, 0},
        {"", -1, 0},
        {"  ", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        double expected = 0.0;
        int expectedLength = -1;
        const bool sscanfRead = std::sscanf(c.text, "%lf%n", &expected, &expectedLength) == 1;

        const double untouched = 12345.0;
        double value = untouched;
        const char* cursor = c.text;
        const bool read = scanDoubleCLocale(cursor, value);
        if (c.length < 0) {
            EXPECT_FALSE(read);
            EXPECT_EQ(cursor, c.text);
            EXPECT_EQ(value, untouched);
            // Refused only where sscanf reads nothing or nothing finite and in range.
            if (sscanfRead) {
                EXPECT_FALSE(std::isfinite(expected)) << expected;
            }
            continue;
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(cursor - c.text, c.length);
        EXPECT_EQ(expectedLength, c.sscanfLength == 0 ? c.length : c.sscanfLength);
        if (c.sscanfLength >= 0) {
            ASSERT_TRUE(sscanfRead);
            EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " vs " << expected;
        } else {
            EXPECT_FALSE(sscanfRead);
        }
    }

    // A whole field takes nothing after the number, not even a dangling exponent.
    double value = 0.0;
    EXPECT_TRUE(parseDoubleCLocale(" 1e-310 ", value));
    EXPECT_EQ(value, 1e-310);
    EXPECT_FALSE(parseDoubleCLocale("26e", value));
    EXPECT_FALSE(parseDoubleCLocale("1e400", value));
}
