// The framework's exception objects: only out-of-memory is ever thrown, as a pointer.
#pragma once

class CException {
public:
    virtual ~CException() = default;
    // Frees a heap-made exception; the shared out-of-memory object stays.
    void Delete();

protected:
    explicit CException(bool autoDelete) : m_bAutoDelete(autoDelete) {}

private:
    bool m_bAutoDelete;
};

class CMemoryException : public CException {
public:
    CMemoryException() : CException(false) {}
};

// Throws the process's one out-of-memory exception object (a CMemoryException*).
[[noreturn]] void AfxThrowMemoryException();
