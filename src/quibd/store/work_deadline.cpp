#include "quibd/store/work_deadline.hpp"

namespace quib::quibd {
namespace {

thread_local std::optional<workDeadline::clock::time_point> deadline;

} // namespace

workDeadline::workDeadline(clock::duration budget) : before_(deadline) {
    deadline = clock::now() + budget;
}

workDeadline::~workDeadline() {
    deadline = before_;
}

std::optional<workDeadline::clock::time_point> workDeadline::current() {
    return deadline;
}

bool workDeadline::passed() {
    return deadline && clock::now() >= *deadline;
}

} // namespace quib::quibd
