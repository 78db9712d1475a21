#pragma once

// The self-test's call phases: the Calls pane worked through its own buttons, then one whole conversation on the
// host's call registry (a direct call answered, a caller admitted, a linked Remote, a third person who turns the
// call into a meeting), with the registry's admission, consent and promotion rules checked at each state.

namespace vorlyn::selftest {

class PreviewWindow;

void RunCallsPanePhase(PreviewWindow& window);
void RunConversationPhase(PreviewWindow& window);

}  // namespace vorlyn::selftest
