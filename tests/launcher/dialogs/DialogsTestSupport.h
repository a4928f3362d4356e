// What the host dialog tests share: a way to act inside a modal loop and to
// find the dialog it shows.
#pragma once

#include <functional>

#include "platform/Dispatcher.h"
#include "ui/Forms.h"

namespace dialogstest {

// Runs Call from the loop of the next modal window.
inline void Later(std::function<void()> Call) { GetDispatcher()->Post(std::move(Call)); }

// The shown form of class T, or null.
template <class T>
T* Shown() {
    for (int32_t i = 0; i < Screen()->GetFormCount(); ++i)
        if (auto* form = dynamic_cast<T*>(Screen()->GetForm(i)); form && form->GetVisible()) return form;
    return nullptr;
}

// How many forms of class T exist.
template <class T>
int Count() {
    int n = 0;
    for (int32_t i = 0; i < Screen()->GetFormCount(); ++i) n += dynamic_cast<T*>(Screen()->GetForm(i)) != nullptr;
    return n;
}

}  // namespace dialogstest
