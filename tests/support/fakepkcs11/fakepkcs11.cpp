// A PKCS#11 module for tests, driven by a script: it answers what real tokens rarely do (scripted return
// values and lengths, many objects, vendor data, delays) and writes a journal of the calls it received.
// The script is the file named by PENVORA_FAKE_PKCS11_SCRIPT, read at each C_GetFunctionList; the
// journal is appended to the file named by PENVORA_FAKE_PKCS11_JOURNAL. See fakepkcs11.h of the test
// support for the script lines.
#include "core/cryptoki.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Holds the structures that C_GetSlotInfo and C_GetTokenInfo copy out whole. The token half is
// filled even if the slot's flags say that no token is present.
struct Slot
{
    CK_SLOT_INFO info{};
    CK_TOKEN_INFO token{};
};

// Values are raw bytes as a caller would receive them, so a CK_ULONG attribute is kept at full
// width in host byte order.
struct Object
{
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
};

// found holds the matches that C_FindObjects has not handed out yet; finding is true from
// C_FindObjectsInit until C_FindObjectsFinal.
struct Session
{
    CK_SLOT_ID slot = 0;
    CK_FLAGS flags = 0;
    std::vector<CK_OBJECT_HANDLE> found;
    bool finding = false;
};

// Everything the script sets and the calls change, kept in one struct so that assigning a fresh
// State resets it all, including call counters and open sessions.
struct State
{
    bool initialized = false;
    // Keeps the order of the script for C_GetSlotList, since the map sorts by id: slot 7 followed
    // by slot 2 is listed as 7, 2.
    std::vector<CK_SLOT_ID> slotOrder;
    std::map<CK_SLOT_ID, Slot> slots;
    std::map<CK_OBJECT_HANDLE, Object> objects;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    CK_SESSION_HANDLE nextSession = 1;
    // Numbers for created objects and key pairs. Scripted objects should use handles below 1000 if
    // the test also creates some, or a new object may replace a scripted one.
    CK_OBJECT_HANDLE nextObject = 1000;
    CK_STATE sessionState = CKS_RO_PUBLIC_SESSION;
    // Needed because sessionState holds a valid state even when the script gave none.
    bool scriptedState = false;
    Bytes output;
    // Owns the characters that the platform attribute points to, so it must not change while that
    // attribute is in use.
    std::string platformName;
    // An entry without a value comes from "-": the call behaves as usual but still uses up its
    // position.
    std::map<std::string, std::vector<std::optional<CK_RV>>> returnValues;
    std::map<std::string, std::vector<std::optional<CK_ULONG>>> lengths;
    // Calls so far by function name, which is also the index of the next entry in returnValues and
    // lengths.
    std::map<std::string, std::size_t> calls;
    std::map<std::string, int> delays;
    std::map<std::string, std::string> prints;
};

State state;
// Guards state. Each module function holds it for its whole run, scripted delays included, so a
// slow call also blocks calls from other threads.
std::recursive_mutex mutex;

// Takes two digits at a time and drops an odd last one: "0A1" gives the single byte 0x0A. A pair
// such as "zz" makes stoul throw.
Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string toHex(const unsigned char* data, CK_ULONG length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // A null pointer gives empty text whatever the length says.
    for (CK_ULONG i = 0; data && i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

// Base 0 follows the C prefixes, so "16", "0x10" and "020" all give 16. Empty text throws.
CK_ULONG number(const std::string& text)
{
    return static_cast<CK_ULONG>(std::stoull(text, nullptr, 0));
}

// PKCS#11 text fields are padded with blanks and carry no terminating null, hence the fill before
// the copy. The size is deduced from the array, and longer input is cut to it.
template <std::size_t N>
void setField(unsigned char (&field)[N], const Bytes& bytes)
{
    std::memset(field, ' ', N);
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (!bytes.empty())
        std::memcpy(field, bytes.data(), std::min(N, bytes.size()));
}

template <std::size_t N>
void setField(unsigned char (&field)[N], const std::string& text)
{
    setField(field, Bytes(text.begin(), text.end()));
}

Bytes ulongBytes(CK_ULONG value)
{
    Bytes bytes(sizeof(CK_ULONG));
    std::memcpy(bytes.data(), &value, sizeof(CK_ULONG));
    return bytes;
}

// Overwrites whatever is stored under the id, so slotfield, slotflags and tokenflags lines have to
// follow the slot line they adjust.
void addSlot(CK_SLOT_ID id)
{
    Slot slot;
    setField(slot.info.slotDescription, "Fake slot " + std::to_string(id));
    setField(slot.info.manufacturerID, "Penvora tests");
    slot.info.flags = CKF_TOKEN_PRESENT;
    setField(slot.token.label, "Fake token " + std::to_string(id));
    setField(slot.token.manufacturerID, "Penvora tests");
    setField(slot.token.model, "Fake");
    setField(slot.token.serialNumber, std::to_string(id));
    setField(slot.token.utcTime, "");
    slot.token.flags = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
    state.slotOrder.push_back(id);
    state.slots[id] = slot;
}

void setSlotField(CK_SLOT_ID id, const std::string& field, const Bytes& bytes)
{
    // An unknown id creates an entry here without joining slotOrder: C_GetSlotInfo then answers
    // for it, but C_GetSlotList does not report it. An unknown field name changes nothing.
    Slot& slot = state.slots[id];
    if (field == "description")
        setField(slot.info.slotDescription, bytes);
    else if (field == "manufacturer")
        setField(slot.info.manufacturerID, bytes);
    else if (field == "label")
        setField(slot.token.label, bytes);
    else if (field == "tokenmanufacturer")
        setField(slot.token.manufacturerID, bytes);
    else if (field == "model")
        setField(slot.token.model, bytes);
    else if (field == "serial")
        setField(slot.token.serialNumber, bytes);
}

// Turns the remaining words of a line into one entry per call. "rv C_Login - 0xA0" gives an empty
// entry and then 0xA0: the first login runs as usual, the second returns 0xA0, and from the third
// on they run as usual again.
template <typename T>
std::vector<std::optional<T>> perCall(std::istringstream& words, T unavailable)
{
    std::vector<std::optional<T>> values;
    std::string word;
    while (words >> word) {
        if (word == "-")
            values.emplace_back();
        else if (word == "unavailable")
            values.emplace_back(unavailable);
        else
            values.emplace_back(static_cast<T>(number(word)));
    }
    return values;
}

void readScript()
{
    // Done even if no script is named, so each load starts without sessions, slots or objects from
    // the one before.
    state = State();
    const char* path = std::getenv("PENVORA_FAKE_PKCS11_SCRIPT");
    if (!path)
        return;
    std::ifstream script(path);
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string directive;
        // The extraction fails on blank lines, and a first word starting with # marks a comment.
        if (!(words >> directive) || directive[0] == '#')
            continue;
        if (directive == "slot") {
            std::string id;
            words >> id;
            addSlot(number(id));
        } else if (directive == "slotfield") {
            std::string id, field, hex;
            words >> id >> field >> hex;
            setSlotField(number(id), field, fromHex(hex));
        } else if (directive == "slotflags" || directive == "tokenflags") {
            std::string id, flags;
            words >> id >> flags;
            // The number replaces the defaults from addSlot and is not combined with them, so a
            // slotflags line has to include CKF_TOKEN_PRESENT if the token should remain visible.
            Slot& slot = state.slots[number(id)];
            (directive == "slotflags" ? slot.info.flags : slot.token.flags) = number(flags);
        } else if (directive == "rv") {
            std::string function;
            words >> function;
            // A second line for the same function replaces the first list; it does not extend it.
            state.returnValues[function] = perCall<CK_RV>(words, CK_UNAVAILABLE_INFORMATION);
        } else if (directive == "length") {
            std::string function;
            words >> function;
            state.lengths[function] = perCall<CK_ULONG>(words, CK_UNAVAILABLE_INFORMATION);
        } else if (directive == "object") {
            std::string handle, attribute;
            words >> handle;
            // A repeated handle adds attributes to the existing object and overwrites those of the
            // same type.
            Object& object = state.objects[number(handle)];
            while (words >> attribute) {
                // Splits at the first equals sign: "0x3=4142" stores the bytes 41 42 under type 3,
                // and "0x3=" stores an empty value.
                const std::size_t equals = attribute.find('=');
                object.attributes[number(attribute.substr(0, equals))] = fromHex(attribute.substr(equals + 1));
            }
        } else if (directive == "objects") {
            std::string first, count;
            words >> first >> count;
            // These objects have a class and no other attribute. "objects 100 3" creates the
            // handles 100, 101 and 102.
            for (CK_ULONG i = 0; i < number(count); ++i)
                state.objects[number(first) + i].attributes[CKA_CLASS] = ulongBytes(CKO_DATA);
        } else if (directive == "output") {
            std::string hex;
            words >> hex;
            state.output = fromHex(hex);
        } else if (directive == "platform") {
            // std::ws removes the blank after the directive, while blanks inside the name are
            // kept.
            std::getline(words >> std::ws, state.platformName);
            // A 24-byte structure with a pointer to the name at offset 16, filling bytes 16 to 23
            // on a 64-bit platform. The pointer leads into state.platformName, so it works only
            // inside this process and only until the script is read again.
            Bytes value(24, 0);
            const char* name = state.platformName == "null" ? nullptr : state.platformName.c_str();
            std::memcpy(value.data() + 16, &name, sizeof(name));
            // Handle 0 is no valid object handle in PKCS#11, and fakeFindObjectsInit leaves it
            // out, so the attribute is reached only by asking for handle 0 directly.
            state.objects[0].attributes[CKA_VENDOR_DEFINED | 0x1070] = value;
        } else if (directive == "sessionstate") {
            std::string value;
            words >> value;
            state.sessionState = number(value);
            state.scriptedState = true;
        } else if (directive == "delay") {
            std::string function, ms;
            words >> function >> ms;
            state.delays[function] = std::stoi(ms);
        } else if (directive == "print") {
            std::string function;
            words >> function;
            std::getline(words >> std::ws, state.prints[function]);
        }
    }
}

// Opens, appends and closes for each line, so a test can read the journal while the module is
// still loaded. Without the variable nothing is written.
void journal(const std::string& line)
{
    const char* path = std::getenv("PENVORA_FAKE_PKCS11_JOURNAL");
    if (!path)
        return;
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

// What the script demands of one particular call; an empty member means the usual behaviour.
struct Scripted
{
    std::optional<CK_RV> rv;
    std::optional<CK_ULONG> length;
};

// Counts the call, journals it, and gives this call's scripted return value and length, if any.
Scripted enter(const std::string& function, const std::string& details = std::string())
{
    // The post-increment gives a zero-based index, so the first call takes entry 0. Calls count
    // whether or not anything is scripted for them.
    const std::size_t index = state.calls[function]++;
    // Written before the delay, so a test can see that a slow call has begun.
    journal(details.empty() ? function : function + " " + details);
    const auto delay = state.delays.find(function);
    if (delay != state.delays.end())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
    const auto print = state.prints.find(function);
    if (print != state.prints.end()) {
        std::fputs((print->second + "\n").c_str(), stdout);
        // Standard output is usually buffered when it goes to a pipe, and without the flush the
        // text could arrive long after the call.
        std::fflush(stdout);
    }
    Scripted scripted;
    const auto rvs = state.returnValues.find(function);
    // Once the list is used up, further calls behave as usual.
    if (rvs != state.returnValues.end() && index < rvs->second.size())
        scripted.rv = rvs->second[index];
    const auto lengths = state.lengths.find(function);
    if (lengths != state.lengths.end() && index < lengths->second.size())
        scripted.length = lengths->second[index];
    return scripted;
}

// Tests initialization first, because C_Finalize also clears the sessions and an old handle would
// otherwise be reported as invalid instead.
CK_RV sessionCheck(CK_SESSION_HANDLE handle)
{
    if (!state.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    return state.sessions.count(handle) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

// Each template entry needs an attribute with the same length and bytes, so a scripted single byte
// 03 does not match a CK_ULONG of 3. An empty template matches every object, as PKCS#11
// prescribes.
bool matches(const Object& object, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count)
{
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto found = object.attributes.find(pTemplate[i].type);
        const auto* value = static_cast<const unsigned char*>(pTemplate[i].pValue);
        if (found == object.attributes.end() || found->second != Bytes(value, value + pTemplate[i].ulValueLen))
            return false;
    }
    return true;
}

// Produces the module's output for a two-call length query: the real length unless scripted, and no
// more bytes than the caller's buffer holds.
CK_RV produce(const Bytes& bytes, const Scripted& scripted, CK_BYTE_PTR out, CK_ULONG_PTR length)
{
    if (!length)
        return CKR_ARGUMENTS_BAD;
    // With 4 output bytes and nothing scripted, a null buffer yields length 4, and a buffer of 2
    // yields CKR_BUFFER_TOO_SMALL, also with length 4. With a scripted length of 100 the same
    // buffer receives 2 bytes, the length becomes 100 and the call succeeds, which shows how a
    // caller copes with a false length.
    const CK_ULONG reported = scripted.length.value_or(bytes.size());
    if (out) {
        // This error takes precedence over a scripted return value.
        if (*length < bytes.size() && !scripted.length) {
            *length = bytes.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        if (!bytes.empty())
            std::memcpy(out, bytes.data(), std::min<std::size_t>(*length, bytes.size()));
    }
    *length = reported;
    // Applied last, so bytes and length have already been written when a scripted error is
    // returned.
    return scripted.rv.value_or(CKR_OK);
}

}

extern "C" {

static CK_RV fakeInitialize(CK_VOID_PTR pInitArgs)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    const Scripted scripted = enter("C_Initialize", args ? "flags=" + std::to_string(args->flags) : "args=null");
    // Returns before initialized is set, so even a scripted CKR_OK leaves the module
    // uninitialized. Use "-" for a call that should really initialize it.
    if (scripted.rv)
        return *scripted.rv;
    if (state.initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    state.initialized = true;
    return CKR_OK;
}

static CK_RV fakeFinalize(CK_VOID_PTR)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Counted before the sessions are cleared, which shows a test how many its caller left open.
    const Scripted scripted = enter("C_Finalize", "sessions=" + std::to_string(state.sessions.size()));
    if (scripted.rv)
        return *scripted.rv;
    if (!state.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    state.initialized = false;
    // Objects and call counters stay until the script is read again.
    state.sessions.clear();
    return CKR_OK;
}

static CK_RV fakeGetInfo(CK_INFO_PTR pInfo)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_GetInfo");
    if (scripted.rv)
        return *scripted.rv;
    if (!pInfo)
        return CKR_ARGUMENTS_BAD;
    *pInfo = CK_INFO{};
    pInfo->cryptokiVersion = {2, 20};
    setField(pInfo->manufacturerID, "Penvora tests");
    setField(pInfo->libraryDescription, "Scripted fake module");
    return CKR_OK;
}

static CK_RV fakeGetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_GetSlotList", pSlotList ? "list" : "query");
    std::vector<CK_SLOT_ID> ids;
    for (CK_SLOT_ID id : state.slotOrder) {
        // A slot whose flags lack CKF_TOKEN_PRESENT is listed only to callers that ask for all
        // slots.
        if (!tokenPresent || (state.slots[id].info.flags & CKF_TOKEN_PRESENT))
            ids.push_back(id);
    }
    if (!pulCount)
        return CKR_ARGUMENTS_BAD;
    if (pSlotList) {
        // A scripted length turns the size check off, and the copy below is limited to what fits.
        // With two slots and "length C_GetSlotList 3 1", the query reports 3, then a list call
        // with room for 3 receives both ids but is told 1.
        if (*pulCount < ids.size() && !scripted.length) {
            *pulCount = ids.size();
            return CKR_BUFFER_TOO_SMALL;
        }
        std::copy_n(ids.begin(), std::min<std::size_t>(*pulCount, ids.size()), pSlotList);
    }
    *pulCount = scripted.length.value_or(ids.size());
    return scripted.rv.value_or(CKR_OK);
}

static CK_RV fakeGetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_GetSlotInfo", "slot=" + std::to_string(slotID));
    if (scripted.rv)
        return *scripted.rv;
    // Checked before the lookup below, since operator[] would add an empty slot for an unknown id.
    if (!state.slots.count(slotID))
        return CKR_SLOT_ID_INVALID;
    *pInfo = state.slots[slotID].info;
    return CKR_OK;
}

static CK_RV fakeGetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_GetTokenInfo", "slot=" + std::to_string(slotID));
    if (scripted.rv)
        return *scripted.rv;
    if (!state.slots.count(slotID))
        return CKR_SLOT_ID_INVALID;
    *pInfo = state.slots[slotID].token;
    return CKR_OK;
}

static CK_RV fakeOpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted =
        enter("C_OpenSession", "slot=" + std::to_string(slotID) + " flags=" + std::to_string(flags));
    if (scripted.rv)
        return *scripted.rv;
    if (!state.slots.count(slotID))
        return CKR_SLOT_ID_INVALID;
    // Numbers start at 1 and are not reused until the next script load, so a closed handle stays
    // invalid and cannot mean a newer session.
    const CK_SESSION_HANDLE handle = state.nextSession++;
    state.sessions[handle] = Session{slotID, flags, {}, false};
    *phSession = handle;
    return CKR_OK;
}

static CK_RV fakeCloseSession(CK_SESSION_HANDLE hSession)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_CloseSession", "session=" + std::to_string(hSession));
    // A scripted result leaves the session open, and C_Finalize then still counts it.
    if (scripted.rv)
        return *scripted.rv;
    // Must precede the erase, after which a valid handle would look invalid too.
    const CK_RV rv = sessionCheck(hSession);
    state.sessions.erase(hSession);
    return rv;
}

static CK_RV fakeGetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_GetSessionInfo", "session=" + std::to_string(hSession));
    if (scripted.rv)
        return *scripted.rv;
    // CKR_OK is zero, so the branch is taken only for an error.
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    const Session& session = state.sessions[hSession];
    pInfo->slotID = session.slot;
    pInfo->flags = session.flags;
    // Logging in does not change this, as fakeLogin records nothing in the session. A test that
    // needs a logged-in state has to script it with sessionstate.
    pInfo->state = state.scriptedState
                       ? state.sessionState
                       : ((session.flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
    pInfo->ulDeviceError = 0;
    return CKR_OK;
}

// The PIN is journalled in hexadecimal so that a test can check its exact bytes. A null pointer
// shows as "null", while a non-null pointer with length 0 shows as nothing after "pin=". No PIN is
// rejected on an open session unless the script supplies the error.
static CK_RV fakeLogin(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_Login", "user=" + std::to_string(userType)
                                                   + " pin=" + (pPin ? toHex(pPin, ulPinLen) : std::string("null"))
                                                   + " len=" + std::to_string(ulPinLen));
    if (scripted.rv)
        return *scripted.rv;
    return sessionCheck(hSession);
}

static CK_RV fakeLogout(CK_SESSION_HANDLE hSession)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_Logout");
    if (scripted.rv)
        return *scripted.rv;
    // No login state is kept, so there is nothing to undo beyond checking the session.
    return sessionCheck(hSession);
}

static CK_RV fakeCreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                              CK_OBJECT_HANDLE_PTR phObject)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_CreateObject", "count=" + std::to_string(ulCount));
    if (scripted.rv)
        return *scripted.rv;
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    Object object;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        const auto* value = static_cast<const unsigned char*>(pTemplate[i].pValue);
        // Copies the bytes, since the caller's template need not outlive the call. If a type
        // occurs twice, the last value stays.
        object.attributes[pTemplate[i].type] = Bytes(value, value + pTemplate[i].ulValueLen);
    }
    *phObject = state.nextObject++;
    // Joins the scripted objects: later searches find it, and it outlives the session that created
    // it, up to the next script load.
    state.objects[*phObject] = object;
    return CKR_OK;
}

static CK_RV fakeGetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The first template entry alone decides whether the journal says value or query.
    const Scripted scripted =
        enter("C_GetAttributeValue", "object=" + std::to_string(hObject)
                                         + (pTemplate && ulCount && pTemplate[0].pValue ? " value" : " query"));
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    const auto object = state.objects.find(hObject);
    if (object == state.objects.end())
        return CKR_OBJECT_HANDLE_INVALID;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        CK_ATTRIBUTE& attribute = pTemplate[i];
        const auto found = object->second.attributes.find(attribute.type);
        if (found == object->second.attributes.end()) {
            // One missing attribute does not stop the loop: PKCS#11 wants the others answered and
            // the failed one marked with this length. Asking for a present and a missing attribute
            // thus fills the first and still returns the error. If several fail, the last error is
            // returned.
            attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        const Bytes& value = found->second;
        if (attribute.pValue) {
            // As in produce, a scripted length disables this check and the copy takes only what
            // fits.
            if (attribute.ulValueLen < value.size() && !scripted.length) {
                attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                rv = CKR_BUFFER_TOO_SMALL;
                continue;
            }
            if (!value.empty())
                std::memcpy(attribute.pValue, value.data(), std::min<std::size_t>(attribute.ulValueLen, value.size()));
        }
        attribute.ulValueLen = value.size();
    }
    // Replaces the first attribute's length only; the others keep their own.
    if (scripted.length && ulCount)
        pTemplate[0].ulValueLen = *scripted.length;
    // A scripted value overrides the result of the loop, whose values and lengths have already
    // been written.
    return scripted.rv.value_or(rv);
}

static CK_RV fakeFindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_FindObjectsInit", "count=" + std::to_string(ulCount));
    if (scripted.rv)
        return *scripted.rv;
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    Session& session = state.sessions[hSession];
    // C_FindObjectsFinal does not empty the list, so the remainder of a search that ended early is
    // dropped here.
    session.found.clear();
    session.finding = true;
    // All matches are collected now, so objects created later do not join a running search. The
    // map yields them in ascending handle order.
    for (const auto& [handle, object] : state.objects) {
        if (handle != 0 && matches(object, pTemplate, ulCount))
            session.found.push_back(handle);
    }
    return CKR_OK;
}

static CK_RV fakeFindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                             CK_ULONG_PTR pulObjectCount)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Unlike in the other functions, the session is looked up before enter, because the journal
    // line includes the count. An invalid session is journalled with count=0.
    CK_RV rv = sessionCheck(hSession);
    Session* session = rv == CKR_OK ? &state.sessions[hSession] : nullptr;
    const CK_ULONG count =
        session ? static_cast<CK_ULONG>(std::min<std::size_t>(ulMaxObjectCount, session->found.size())) : 0;
    const Scripted scripted =
        enter("C_FindObjects", "max=" + std::to_string(ulMaxObjectCount) + " count=" + std::to_string(count));
    // found is still untouched here, so the next unscripted call delivers the handles this one
    // held back.
    if (scripted.rv)
        return *scripted.rv;
    if (rv != CKR_OK)
        return rv;
    if (!session->finding)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Hands out the next batch and removes it: 10 matches with a maximum of 8 come as 8, then 2,
    // then 0, which tells the caller to stop. A scripted length changes only the reported count,
    // not what is copied or removed.
    std::copy_n(session->found.begin(), count, phObject);
    session->found.erase(session->found.begin(), session->found.begin() + static_cast<std::ptrdiff_t>(count));
    *pulObjectCount = scripted.length.value_or(count);
    return CKR_OK;
}

static CK_RV fakeFindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_FindObjectsFinal");
    if (scripted.rv)
        return *scripted.rv;
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    state.sessions[hSession].finding = false;
    return CKR_OK;
}

static CK_RV fakeDigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The mechanism goes no further than the journal, with 0 for a null pointer; C_Digest does not
    // consult it.
    const Scripted scripted =
        enter("C_DigestInit", "mechanism=" + std::to_string(pMechanism ? pMechanism->mechanism : 0));
    if (scripted.rv)
        return *scripted.rv;
    return sessionCheck(hSession);
}

static CK_RV fakeDigest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                        CK_ULONG_PTR pulDigestLen)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The full input is journalled, because the result does not depend on it: produce returns the
    // scripted output.
    const Scripted scripted = enter("C_Digest", "data=" + toHex(pData, ulDataLen) + (pDigest ? " value" : " query"));
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    return produce(state.output, scripted, pDigest, pulDigestLen);
}

static CK_RV fakeSignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The key handle is journalled but not looked up, so the script need not define an object for
    // it.
    const Scripted scripted = enter("C_SignInit", "mechanism=" + std::to_string(pMechanism ? pMechanism->mechanism : 0)
                                                      + " key=" + std::to_string(hKey));
    if (scripted.rv)
        return *scripted.rv;
    return sessionCheck(hSession);
}

static CK_RV fakeSign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                      CK_ULONG_PTR pulSignatureLen)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const Scripted scripted = enter("C_Sign", "data=" + toHex(pData, ulDataLen) + (pSignature ? " value" : " query"));
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    // Uses the same scripted output as C_Digest. A query followed by a value call takes two
    // entries, so "length C_Sign - 10" changes only the second.
    return produce(state.output, scripted, pSignature, pulSignatureLen);
}

static CK_RV fakeGenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR,
                                 CK_ULONG ulPublicCount, CK_ATTRIBUTE_PTR, CK_ULONG ulPrivateCount,
                                 CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Of the two templates only the entry counts are journalled. The call hands out two new
    // handles, 1000 and 1001 if nothing was created before, but stores no objects under them, so
    // reading their attributes fails unless the script defines those handles.
    const Scripted scripted =
        enter("C_GenerateKeyPair", "mechanism=" + std::to_string(pMechanism ? pMechanism->mechanism : 0) + " public="
                                       + std::to_string(ulPublicCount) + " private=" + std::to_string(ulPrivateCount));
    if (scripted.rv)
        return *scripted.rv;
    if (const CK_RV rv = sessionCheck(hSession))
        return rv;
    *phPublicKey = state.nextObject++;
    *phPrivateKey = state.nextObject++;
    return CKR_OK;
}

// Functions not assigned below stay null. The list is static, so each load receives the same
// pointer.
static CK_FUNCTION_LIST functionList = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 20};
    list.C_Initialize = fakeInitialize;
    list.C_Finalize = fakeFinalize;
    list.C_GetInfo = fakeGetInfo;
    list.C_GetSlotList = fakeGetSlotList;
    list.C_GetSlotInfo = fakeGetSlotInfo;
    list.C_GetTokenInfo = fakeGetTokenInfo;
    list.C_OpenSession = fakeOpenSession;
    list.C_CloseSession = fakeCloseSession;
    list.C_GetSessionInfo = fakeGetSessionInfo;
    list.C_Login = fakeLogin;
    list.C_Logout = fakeLogout;
    list.C_CreateObject = fakeCreateObject;
    list.C_GetAttributeValue = fakeGetAttributeValue;
    list.C_FindObjectsInit = fakeFindObjectsInit;
    list.C_FindObjects = fakeFindObjects;
    list.C_FindObjectsFinal = fakeFindObjectsFinal;
    list.C_DigestInit = fakeDigestInit;
    list.C_Digest = fakeDigest;
    list.C_SignInit = fakeSignInit;
    list.C_Sign = fakeSign;
    list.C_GenerateKeyPair = fakeGenerateKeyPair;
    return list;
}();

// The entry point through which callers reach the functions above. The attribute keeps the symbol
// visible to a dynamic lookup even if the build hides symbols by default.
__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Must come before enter, which needs the scripted values. Reading also resets the counters,
    // so this function's call index is always 0 and only the first value of its rv line can take
    // effect.
    readScript();
    const Scripted scripted = enter("C_GetFunctionList");
    if (scripted.rv)
        return *scripted.rv;
    if (!ppFunctionList)
        return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &functionList;
    return CKR_OK;
}
}
