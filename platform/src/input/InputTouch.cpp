// The contacts touching each window, so that every touch message reports all
// of them.
#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "InputInternal.h"

namespace KyPlatform {
namespace {

std::mutex gTouchMutex;
std::map<HWND, std::vector<TOUCHINPUT>>& Contacts()
{
    // Allocated once and never freed, so the map is never destroyed and stays usable from static
    // destructors.
    static auto* contacts = new std::map<HWND, std::vector<TOUCHINPUT>>();
    return *contacts;
}

}  // namespace

int TouchContactsUpdate(HWND window, const TOUCHINPUT& changed, TOUCHINPUT* contacts)
{
    std::lock_guard<std::mutex> lock(gTouchMutex);
    // Creates an empty list on a window's first touch; the erase at the end removes it again once
    // its last contact lifts.
    std::vector<TOUCHINPUT>& list = Contacts()[window];
    auto same = [&](const TOUCHINPUT& c) { return c.dwID == changed.dwID; };
    auto found = std::find_if(list.begin(), list.end(), same);
    if (found != list.end()) *found = changed;
    else if (list.size() < static_cast<size_t>(kTouchContactsMax)) list.push_back(changed);
    int count = 0;
    for (TOUCHINPUT& contact : list) {
        // Every other contact is reported, and also stored, as a move stamped with the changed
        // contact's time.
        if (contact.dwID != changed.dwID) contact.dwFlags = TOUCHEVENTF_MOVE, contact.dwTime = changed.dwTime;
        contacts[count++] = contact;
    }
    // A lifted contact is still reported once, with its up flag, before it leaves the list.
    if (changed.dwFlags & TOUCHEVENTF_UP) list.erase(std::remove_if(list.begin(), list.end(), same), list.end());
    if (list.empty()) Contacts().erase(window);
    return count;
}

}  // namespace KyPlatform
