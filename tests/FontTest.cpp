// The shipped font must carry every character the instrument paints, or SDL_ttf would
// silently draw empty boxes on the face.
#include "Kavoni.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<Uint32> codePoints(const std::string& s) {
    std::vector<Uint32> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        Uint32 code = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k)
            code = (code << 6) | (s[i + k] & 0x3F);
        out.push_back(code);
        i += extra + 1;
    }
    return out;
}

TEST(Font, ProvidesEveryPaintedCharacter) {
    ASSERT_EQ(TTF_Init(), 0);
    TTF_Font* font = TTF_OpenFont(KAVONI_DATA_DIR "InstrumentSerif.ttf", 20);
    ASSERT_NE(font, nullptr) << SDL_GetError();

    std::vector<std::string> texts = {websiteHost};
    for (const char* s : scaleLabels)
        texts.push_back(s);
    for (const Caption& c : captions)
        texts.push_back(c.text);
    for (const Caption& c : presetLabels)
        texts.push_back(c.text);
    for (const char* s : statusTexts)
        texts.push_back(s);
    texts.push_back(entryStatusText);
    // The readout and the percentage cover every digit.
    for (double hz : {20.0, 123.0, 456.0, 789.0, 1000.0, 20000.0})
        texts.push_back(readoutText(hz));
    for (int percent = 0; percent <= 100; percent += 11)
        texts.push_back(std::to_string(percent) + " %");

    int checked = 0;
    for (const std::string& t : texts)
        for (Uint32 code : codePoints(t)) {
            EXPECT_TRUE(TTF_GlyphIsProvided32(font, code))
                << "U+" << std::hex << code << " in \"" << t << "\"";
            ++checked;
        }
    // The face's own special characters are among them.
    for (Uint32 code : {0x2212u, 0xB7u, 0xD6u, 0xE4u, 0xFCu})
        EXPECT_TRUE(TTF_GlyphIsProvided32(font, code));
    EXPECT_GT(checked, 200);
    TTF_CloseFont(font);
    TTF_Quit();
}

} // namespace
