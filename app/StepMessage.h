// The message boxes of the update steps.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

// Shows the string-table entry `id` as a modal OK box, its printf fields ("%s") filled
// with the texts given, in order. While a HeldStepMessages lives, the box is kept instead.
void ShowStepMessage(win::UINT id, const char* text1 = "", const char* text2 = "");

// Keeps the step messages from construction on and shows them, in order, when it is
// destroyed or Show is called: no box waits for a person while the run holds the
// installation's lock. One lives at a time.
class HeldStepMessages {
public:
    HeldStepMessages();
    ~HeldStepMessages();
    HeldStepMessages(const HeldStepMessages&) = delete;
    HeldStepMessages& operator=(const HeldStepMessages&) = delete;

    // Stops holding and shows what was held.
    void Show();

private:
    std::vector<std::string> m_texts;
};
