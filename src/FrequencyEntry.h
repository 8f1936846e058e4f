// A frequency typed on the keyboard: whole hertz, at most five digits, with no SDL in it so
// its rules can be tested on their own.
#pragma once

#include <string>

struct FrequencyEntry {
    bool open = false;
    std::string digits; // as typed
};

// The most digits an entry holds; 20 kHz, the top of the range, has five.
extern const int entryDigits;

// Adds a digit from 0 to 9, opening the entry if need be; false when it is full.
bool typeDigit(FrequencyEntry& entry, int digit);
// Takes back the last digit; an entry emptied so stays open. False when there was none.
bool eraseDigit(FrequencyEntry& entry);
// Closes the entry; true with the typed hertz when it held a digit, false when it was empty or
// not open.
bool finishEntry(FrequencyEntry& entry, double& hz);
// Closes the entry without a value; false when none was open.
bool cancelEntry(FrequencyEntry& entry);
