// The rules of a typed frequency; the caller clamps the result like every other tuning.
#include "FrequencyEntry.h"

const int entryDigits = 5;

bool typeDigit(FrequencyEntry& entry, int digit) {
    // An out-of-range digit changes nothing, not even whether the entry is open.
    if (digit < 0 || digit > 9) return false;
    entry.open = true;
    if ((int)entry.digits.size() >= entryDigits) return false;
    entry.digits += (char)('0' + digit);
    return true;
}

bool eraseDigit(FrequencyEntry& entry) {
    if (!entry.open || entry.digits.empty()) return false;
    entry.digits.pop_back();
    return true;
}

bool finishEntry(FrequencyEntry& entry, double& hz) {
    bool typed = entry.open && !entry.digits.empty();
    if (typed) {
        // At most five digits, so the value stays under 100000; leading zeros vanish ("00440"
        // gives 440) and no range check is made here.
        long value = 0;
        for (char c : entry.digits)
            value = value * 10 + (c - '0');
        hz = (double)value;
    }
    // The digits are cleared whether or not a value came out.
    cancelEntry(entry);
    return typed;
}

bool cancelEntry(FrequencyEntry& entry) {
    bool wasOpen = entry.open;
    entry.open = false;
    entry.digits.clear();
    return wasOpen;
}
