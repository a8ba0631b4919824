// The in-memory registry behind the profile functions.
#include "platform/framework/Registry.h"

#include <map>
#include <mutex>

#include "platform/com/HResult.h"
#include "platform/core/Core.h"
#include "platform/framework/Testing.h"

namespace {

// Keeps registry keys and their values in the process's memory, so nothing outlasts the run.
// Opening or creating a key yields a numbered handle, which the open table maps to an index in the
// key list; reading and writing values go through that handle until it is closed. One mutex guards
// all of this, and each public function takes it once, so the helpers must not lock it again. Keys
// are only ever appended, which keeps the stored indexes valid.
struct Value {
    DWORD type;
    std::vector<BYTE> data;
};

struct Key {
    std::u16string path;  // full path, as created
    std::map<std::u16string, Value> values;
};

struct Registry {
    std::mutex lock;
    std::vector<Key> keys;                      // index + 1 is the open handle's value
    std::map<std::uint32_t, std::size_t> open;  // handle -> key index
    std::uint32_t nextHandle = 0x100;
    int created = 0;
};

Registry& TheRegistry() {
    // Never deleted, so calls made while static objects are being destroyed still find it alive.
    static Registry* r = new Registry;
    return *r;
}

// Lower-cases A to Z only, so names differing in the case of other letters stay distinct.
std::u16string Fold(std::u16string s) {
    for (auto& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

// The full path of hKey\lpSubKey; false for an unknown handle. Caller holds the lock.
bool FullPath(Registry& r, HKEY hKey, LPCTSTR lpSubKey, std::u16string& path) {
    if (hKey == HKEY_CLASSES_ROOT)
        path = u"HKEY_CLASSES_ROOT";
    else if (hKey == HKEY_CURRENT_USER)
        path = u"HKEY_CURRENT_USER";
    else if (hKey == HKEY_LOCAL_MACHINE)
        path = u"HKEY_LOCAL_MACHINE";
    else {
        auto it = r.open.find(hKey.value);
        if (it == r.open.end()) return false;
        path = r.keys[it->second].path;
    }
    // A null or empty subkey means the key of the handle itself.
    if (lpSubKey && *lpSubKey) {
        path += u"\\";
        path += lpSubKey;
    }
    while (!path.empty() && path.back() == u'\\') path.pop_back();
    return true;
}

long FindKey(Registry& r, const std::u16string& path) {
    std::u16string folded = Fold(path);
    // Both sides are folded for the comparison only; the stored path keeps the spelling it was
    // created with.
    for (std::size_t i = 0; i < r.keys.size(); ++i)
        if (Fold(r.keys[i].path) == folded) return static_cast<long>(i);
    return -1;
}

HKEY OpenHandle(Registry& r, std::size_t index) {
    // Each call takes a new number, so opening one key twice gives two handles that are closed
    // separately.
    std::uint32_t h = r.nextHandle++;
    r.open[h] = index;
    return HKEY{h};
}

}  // namespace

LONG RegCreateKeyEx(HKEY hKey, LPCTSTR lpSubKey, DWORD, LPTSTR, DWORD, REGSAM, void*,
                    HKEY* phkResult, DWORD* lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    std::u16string path;
    if (!FullPath(r, hKey, lpSubKey, path)) return ERROR_INVALID_HANDLE;
    // Every missing level is created, as a real registry does.
    std::size_t pos = path.find(u'\\');
    long index = -1;
    bool createdNew = false;
    // Each pass handles one level. For HKEY_CURRENT_USER with Software\App, pos starts at 17 and
    // next is 26, giving HKEY_CURRENT_USER\Software; the second pass finds no further backslash
    // and takes the whole path. Only the last level's index is kept for the handle.
    while (true) {
        std::size_t next =
            pos == std::u16string::npos ? std::u16string::npos : path.find(u'\\', pos + 1);
        if (pos != std::u16string::npos) {
            std::u16string level = path.substr(0, next);
            index = FindKey(r, level);
            if (index < 0) {
                r.keys.push_back(Key{level, {}});
                ++r.created;
                index = static_cast<long>(r.keys.size() - 1);
                createdNew = true;
            }
        }
        if (next == std::u16string::npos) break;
        pos = next;
    }
    if (index < 0) return ERROR_INVALID_PARAMETER;  // a root cannot be created
    *phkResult = OpenHandle(r, static_cast<std::size_t>(index));
    if (lpdwDisposition)
        *lpdwDisposition = createdNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY hKey, LPCTSTR lpSubKey, DWORD, REGSAM, HKEY* phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    std::u16string path;
    if (!FullPath(r, hKey, lpSubKey, path)) return ERROR_INVALID_HANDLE;
    // Unlike creation, this adds no missing levels. Roots are not stored as keys, so opening a
    // bare root ends here as not found.
    long index = FindKey(r, path);
    if (index < 0) return ERROR_FILE_NOT_FOUND;
    *phkResult = OpenHandle(r, static_cast<std::size_t>(index));
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    // Drops the handle only; the key and its values stay and can be opened again.
    return r.open.erase(hKey.value) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegSetValueEx(HKEY hKey, LPCTSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                   DWORD cbData) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.open.find(hKey.value);
    if (it == r.open.end()) return ERROR_INVALID_HANDLE;
    // The bytes are copied, so the caller may reuse its buffer. Null data stores an empty value
    // whatever cbData says.
    Value v{dwType, lpData ? std::vector<BYTE>(lpData, lpData + cbData) : std::vector<BYTE>()};
    r.keys[it->second].values[Fold(lpValueName ? lpValueName : u"")] = std::move(v);
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY hKey, LPCTSTR lpValueName, DWORD*, DWORD* lpType, BYTE* lpData,
                     DWORD* lpcbData) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.open.find(hKey.value);
    if (it == r.open.end()) return ERROR_INVALID_HANDLE;
    auto& values = r.keys[it->second].values;
    auto v = values.find(Fold(lpValueName ? lpValueName : u""));
    if (v == values.end()) return ERROR_FILE_NOT_FOUND;
    if (lpType) *lpType = v->second.type;
    DWORD size = static_cast<DWORD>(v->second.data.size());
    // With null lpData the call only reports type and size, so a caller can ask for the size,
    // allocate and call again. A buffer that is too small receives no data, but the needed byte
    // count is still returned.
    if (lpData) {
        if (!lpcbData || *lpcbData < size) {
            if (lpcbData) *lpcbData = size;
            return 234;  // ERROR_MORE_DATA
        }
        std::copy(v->second.data.begin(), v->second.data.end(), lpData);
    }
    if (lpcbData) *lpcbData = size;
    return ERROR_SUCCESS;
}

namespace platform::framework::registry {

std::vector<std::u16string> Keys() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    std::vector<std::u16string> out;
    // Copies in creation order, so the result can be used after the lock is released.
    for (auto& k : r.keys) out.push_back(k.path);
    return out;
}

int CreatedCount() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    // Counts levels, not calls: creating Software\App under an empty root adds 2.
    return r.created;
}

}  // namespace platform::framework::registry
