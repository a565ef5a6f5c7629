/*
 * Turns string-table entries into message boxes or, while a HeldStepMessages object lives, into
 * texts queued in that object through the file-wide pointer g_pHeld; Show detaches the pointer
 * before it displays anything.
 */
#include "app/StepMessage.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ui/Resources.h"
#include "platform/ui/WinApp.h"

namespace {

// The texts kept while a HeldStepMessages lives; null otherwise.
std::vector<std::string>* g_pHeld = nullptr;

}  // namespace

void ShowStepMessage(win::UINT id, const char* text1, const char* text2) {
    const std::string format = win::ui::AfxLoadString(id);
    // A null buffer makes snprintf return only the length needed, without the terminator.
    const int length = std::snprintf(nullptr, 0, format.c_str(), text1, text2);
    std::string text(length > 0 ? length : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format.c_str(), text1, text2);
    if (g_pHeld) g_pHeld->push_back(std::move(text));
    else win::AfxMessageBox(text.c_str(), win::MB_OK);
}

HeldStepMessages::HeldStepMessages() { g_pHeld = &m_texts; }

HeldStepMessages::~HeldStepMessages() { Show(); }

void HeldStepMessages::Show() {
    if (g_pHeld == &m_texts) g_pHeld = nullptr;
    for (const std::string& text : m_texts) win::AfxMessageBox(text.c_str(), win::MB_OK);
    m_texts.clear();
}
