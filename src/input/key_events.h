#pragma once

#include <string>
#include <utility>

#include "common/helper_error.h"
#include "indicator/stop_shortcut.h"
#include "platform/platform.h"
#include "platform/task.h"
#include "policy/allow_list.h"
#include "policy/helper_state.h"

namespace ch {

HelperError keyboardFailed();

// The press and release of one key with its modifiers, or of one text; throws
// keyboardFailed() when either cannot be made, so that neither is posted.
std::pair<platform::MadeEvent, platform::MadeEvent> keyEvents(platform::Events& events,
                                                              platform::EventSourceHandle* source,
                                                              platform::Key key,
                                                              platform::Modifiers modifiers);
std::pair<platform::MadeEvent, platform::MadeEvent> textEvents(platform::Events& events,
                                                               platform::EventSourceHandle* source,
                                                               const std::u16string& text);

// Posts a key event to the target application. Throws when it was not sent: the target's
// error (not_allowed, naming the application in front when it is another) when the keys
// would have gone elsewhere (the focus moved after the checks), keyboardFailed() when the
// platform refused the event.
void postKeyEvent(HelperState& state, const AllowList& allowed, const platform::RunningApp& target,
                  const platform::MadeEvent& event);

// The keyboard gates of inputTarget, made while keys are already going to the target (the
// next character of a text, the next repeat of a held key). An application that moves its
// focus has, for a moment, no focused element at all: an unknown focus is asked again for a
// short while, nothing being sent meanwhile, before it fails the request.
platform::Task<platform::RunningApp> keyboardTargetAgain(HelperState& state,
                                                         const AllowList& allowed,
                                                         const std::vector<std::string>* keys);

// Refuses a combination that another program keeps for itself (the window manager's
// shortcuts): the application would never see it, and the desktop would act on it instead.
void refuseReservedCombination(const platform::Desktop& desktop, platform::Key key,
                               platform::Modifiers modifiers);

}  // namespace ch
