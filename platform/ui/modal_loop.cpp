/*
 * Runs a nested QEventLoop until Stop gives a code.
 */
#include "platform/ui/modal_loop.h"

#include <QEventLoop>

namespace vorlyn::platform::ui {

ModalLoop::ModalLoop() : loop_(std::make_unique<QEventLoop>()) {}

ModalLoop::~ModalLoop() = default;

int ModalLoop::Run() {
    // QEventLoop forgets an exit made before exec, so stopped_ remembers it.
    if (!stopped_) loop_->exec(QEventLoop::DialogExec);
    // Reset so that the next Run waits again.
    stopped_ = false;
    return code_;
}

void ModalLoop::Stop(int code) {
    code_ = code;
    stopped_ = true;
    loop_->exit(code);
}

bool ModalLoop::IsRunning() const { return loop_->isRunning(); }

}  // namespace vorlyn::platform::ui
