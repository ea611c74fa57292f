#include "host/share/kit_accept_check.h"

#include <upnp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace share::kitaccept {

namespace {

using AcceptFunction = int (*)(int, sockaddr *, socklen_t *);

std::mutex g_mutex;
std::map<quint16, std::function<bool(quint16)>> g_watched;
AcceptFunction g_accept = nullptr; // what the kit's import pointed at before

bool loopback(const sockaddr_in &in) { return in.sin_family == AF_INET && in.sin_addr.s_addr == htonl(INADDR_LOOPBACK); }

bool admitted(int fd)
{
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 || !loopback(local))
        return true; // not a connection to a watched port
    std::lock_guard lock(g_mutex);
    const auto it = g_watched.find(ntohs(local.sin_port));
    if (it == g_watched.end())
        return true;
    return ::getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteLength) == 0 && loopback(remote)
           && it->second(ntohs(remote.sin_port));
}

int checkedAccept(int listening, sockaddr *address, socklen_t *length)
{
    const int fd = g_accept(listening, address, length);
    if (fd < 0 || admitted(fd))
        return fd;
    const linger cut{1, 0}; // a reset: the other end learns at once
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &cut, sizeof cut);
    ::close(fd);
    errno = ECONNABORTED;
    return -1;
}

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT;
constexpr unsigned kGlobalData = R_AARCH64_GLOB_DAT;
#else
constexpr unsigned kJumpSlot = ~0u;
constexpr unsigned kGlobalData = ~0u;
#endif

struct Search {
    const char *file = nullptr; // the kit's library
    void **slot = nullptr;      // its import of accept()
    uintptr_t relroStart = 0;
    uintptr_t relroEnd = 0;
};

int findImport(dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<Search *>(data);
    if (!info->dlpi_name || std::strcmp(info->dlpi_name, search->file) != 0)
        return 0;
    const ElfW(Dyn) *dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + header.p_vaddr);
        if (header.p_type == PT_GNU_RELRO) {
            search->relroStart = info->dlpi_addr + header.p_vaddr;
            search->relroEnd = search->relroStart + header.p_memsz;
        }
    }
    if (!dynamic)
        return 1;
    // The loader has made most of these addresses absolute in place; some loaders leave them relative.
    const auto absolute = [&](ElfW(Addr) address) { return address < info->dlpi_addr ? address + info->dlpi_addr : address; };
    const ElfW(Sym) *symbols = nullptr;
    const char *names = nullptr;
    const ElfW(Rela) *tables[2] = {};
    size_t sizes[2] = {};
    for (const ElfW(Dyn) *entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym) *>(absolute(entry->d_un.d_ptr)); break;
        case DT_STRTAB: names = reinterpret_cast<const char *>(absolute(entry->d_un.d_ptr)); break;
        case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela) *>(absolute(entry->d_un.d_ptr)); break;
        case DT_PLTRELSZ: sizes[0] = entry->d_un.d_val; break;
        case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela) *>(absolute(entry->d_un.d_ptr)); break;
        case DT_RELASZ: sizes[1] = entry->d_un.d_val; break;
        default: break;
        }
    }
    if (!symbols || !names)
        return 1;
    for (int t = 0; t < 2; ++t) {
        for (size_t i = 0; tables[t] && i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
            const ElfW(Rela) &relocation = tables[t][i];
            const unsigned type = unsigned(ELF64_R_TYPE(relocation.r_info));
            if ((type != kJumpSlot && type != kGlobalData)
                || std::strcmp(names + symbols[ELF64_R_SYM(relocation.r_info)].st_name, "accept") != 0)
                continue;
            search->slot = reinterpret_cast<void **>(info->dlpi_addr + relocation.r_offset);
            return 1;
        }
    }
    return 1;
}

bool routeThroughCheck()
{
    Dl_info kit{};
    if (::dladdr(reinterpret_cast<void *>(&UpnpInit2), &kit) == 0 || !kit.dli_fname)
        return false;
    Search search;
    search.file = kit.dli_fname;
    ::dl_iterate_phdr(findImport, &search);
    if (!search.slot || !*search.slot)
        return false;
    const auto at = reinterpret_cast<uintptr_t>(search.slot);
    const bool readOnly = at >= search.relroStart && at < search.relroEnd; // relocated once, then made read-only
    const uintptr_t pageSize = uintptr_t(::sysconf(_SC_PAGESIZE));
    void *page = reinterpret_cast<void *>(at & ~(pageSize - 1));
    if (readOnly && ::mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0)
        return false;
    g_accept = reinterpret_cast<AcceptFunction>(*search.slot);
    __atomic_store_n(search.slot, reinterpret_cast<void *>(&checkedAccept), __ATOMIC_RELEASE);
    if (readOnly)
        ::mprotect(page, pageSize, PROT_READ);
    return true;
}

} // namespace

bool install()
{
    static const bool routed = routeThroughCheck();
    return routed;
}

void watch(quint16 port, std::function<bool(quint16)> admit)
{
    std::lock_guard lock(g_mutex);
    g_watched[port] = std::move(admit);
}

void unwatch(quint16 port)
{
    std::lock_guard lock(g_mutex);
    g_watched.erase(port);
}

} // namespace share::kitaccept
