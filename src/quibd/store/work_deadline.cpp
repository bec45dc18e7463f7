/*
 * Keeps one optional deadline per thread; nested scopes save the one they replace and restore it,
 * so they must end in reverse order.
 */
#include "quibd/store/work_deadline.hpp"

#include <utility>

namespace quib::quibd::store {
namespace {

thread_local std::optional<workDeadline::clock::time_point> deadline;

} // namespace

workDeadline::workDeadline(clock::duration budget) : before_(deadline) {
    // The new budget replaces an outer deadline without comparing them, even when it ends later.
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

std::optional<workDeadline::clock::time_point> workDeadline::setAside() {
    return std::exchange(deadline, std::nullopt);
}

void workDeadline::takeBack(std::optional<clock::time_point> held) {
    deadline = held;
}

} // namespace quib::quibd::store
