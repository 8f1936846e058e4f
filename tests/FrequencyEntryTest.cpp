// The typed frequency's rules, fed as key sequences: a digit types, '<' takes one back, '=' is
// Enter and '!' is Escape.
#include "FrequencyEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
    bool open;
    std::string digits;
    std::vector<double> set; // the hertz each Enter gave, in order
    int refused;             // keys that changed nothing
};

Outcome play(const std::string& keys) {
    FrequencyEntry entry;
    Outcome out{false, "", {}, 0};
    for (char k : keys) {
        bool changed = false;
        if (k == '<') {
            changed = eraseDigit(entry);
        } else if (k == '=') {
            double hz = -1;
            changed = finishEntry(entry, hz);
            if (changed) out.set.push_back(hz);
        } else if (k == '!') {
            changed = cancelEntry(entry);
        } else {
            changed = typeDigit(entry, k - '0');
        }
        out.refused += !changed;
    }
    out.open = entry.open;
    out.digits = entry.digits;
    return out;
}

TEST(FrequencyEntry, KeySequences) {
    struct Case {
        const char* keys;
        bool open;
        const char* digits;
        std::vector<double> set;
        int refused;
    } cases[] = {
        {"", false, "", {}, 0},
        {"6", true, "6", {}, 0},
        {"6000=", false, "", {6000}, 0},
        // The caller clamps; the entry hands on what was typed.
        {"15=", false, "", {15}, 0},
        {"25000=", false, "", {25000}, 0},
        {"0=", false, "", {0}, 0},
        {"00440=", false, "", {440}, 0},
        {"99999=", false, "", {99999}, 0},
        // A sixth digit does not fit and is dropped.
        {"123456", true, "12345", {}, 1},
        {"123456=", false, "", {12345}, 1},
        {"600<", true, "60", {}, 0},
        {"65<00=", false, "", {600}, 0},
        // Emptied by Backspace the entry stays open; Enter then sets nothing.
        {"4<", true, "", {}, 0},
        {"4<<", true, "", {}, 1},
        {"4<=", false, "", {}, 1},
        {"12!", false, "", {}, 0},
        {"12!=", false, "", {}, 1},
        // Without an entry Enter, Backspace and Escape change nothing.
        {"=", false, "", {}, 1},
        {"<", false, "", {}, 1},
        {"!", false, "", {}, 1},
        {"2000=440=", false, "", {2000, 440}, 0},
        {"12345<6=", false, "", {12346}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        Outcome out = play(c.keys);
        EXPECT_EQ(out.open, c.open);
        EXPECT_EQ(out.digits, c.digits);
        EXPECT_EQ(out.set, c.set);
        EXPECT_EQ(out.refused, c.refused);
    }
}

TEST(FrequencyEntry, OnlyDigitsType) {
    for (int digit : {-1, 10, (int)'0'}) {
        FrequencyEntry entry;
        EXPECT_FALSE(typeDigit(entry, digit)) << digit;
        EXPECT_FALSE(entry.open) << digit;
        EXPECT_EQ(entry.digits, "") << digit;
    }
}

} // namespace
