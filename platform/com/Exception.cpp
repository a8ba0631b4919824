// The shared out-of-memory exception object.
#include "platform/com/Exception.h"

void CException::Delete() {
    if (m_bAutoDelete) delete this;
}

void AfxThrowMemoryException() {
    // Made once: throwing must not need memory.
    static CMemoryException s_outOfMemory;
    throw &s_outOfMemory;
}
