/*
 * Sets and checks a one-way closed flag; nothing resets it, so closing is final.
 */
#include "app/state/cubit.h"

#include <stdexcept>

namespace corvane {

CubitBase::~CubitBase() = default;

void CubitBase::close() { m_closed = true; }

void CubitBase::ensureOpen() const
{
    if (m_closed)
        throw std::logic_error("Cannot emit new states after calling close");
}

} // namespace corvane
