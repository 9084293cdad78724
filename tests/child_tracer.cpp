// SPDX-FileCopyrightText: 2026 the kelmar-utils authors
// SPDX-License-Identifier: MIT
// The tracer: the caller stops at its vfork event, blocked in the kernel
// until the child releases the memory, so its writable mappings can be read
// as they were before the child's first instruction and again after the
// child's execve or exit, while nothing but the child has run.
#include "child_tracer.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <sstream>

#include "kelmar_utils.h"

namespace kelmar_test {
namespace {

// ptrace through the system call itself: the C library declares its
// wrapper with an enum on some libraries and an int on others.
long ptrace_request(long request, pid_t pid, std::uintptr_t addr = 0, std::uintptr_t data = 0) {
  return syscall(SYS_ptrace, request, static_cast<long>(pid), addr, data);
}

std::string hex(std::uintptr_t value) {
  char text[2 + 2 * sizeof value + 1];  // NOLINT(*-avoid-c-arrays)
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// ---- Registers ----------------------------------------------------------

struct Registers {
  std::uintptr_t pc = 0;
  std::uintptr_t sp = 0;
};

// The kernel's NT_PRSTATUS register set, each as that architecture's
// kernel headers lay it out.
#if defined(__x86_64__)
using PrStatus = user_regs_struct;  // sys/user.h: rip, rsp
Registers registers_of(const PrStatus &r) { return {r.rip, r.rsp}; }
#elif defined(__i386__)
using PrStatus = user_regs_struct;  // sys/user.h: eip, esp
Registers registers_of(const PrStatus &r) {
  return {static_cast<std::uintptr_t>(r.eip), static_cast<std::uintptr_t>(r.esp)};
}
#elif defined(__aarch64__)
struct PrStatus {          // asm/ptrace.h: struct user_pt_regs
  std::uint64_t regs[31];  // NOLINT(*-avoid-c-arrays)
  std::uint64_t sp;
  std::uint64_t pc;
  std::uint64_t pstate;
};
Registers registers_of(const PrStatus &r) { return {r.pc, r.sp}; }
#elif defined(__arm__)
struct PrStatus {           // asm/ptrace.h: struct pt_regs, ARM_sp uregs[13], ARM_pc uregs[15]
  unsigned long uregs[18];  // NOLINT(*-avoid-c-arrays)
};
Registers registers_of(const PrStatus &r) { return {r.uregs[15], r.uregs[13]}; }
#endif

#ifdef NT_PRSTATUS
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__)
#define KELMAR_TEST_PRSTATUS 1  // NOLINT(cppcoreguidelines-macro-usage): for #ifdef
bool read_prstatus(pid_t pid, Registers &out) {
  PrStatus set{};
  iovec io{&set, sizeof set};
  if (ptrace_request(PTRACE_GETREGSET, pid, NT_PRSTATUS, reinterpret_cast<std::uintptr_t>(&io)) !=
      0) {
    return false;
  }
  out = registers_of(set);
  return true;
}
#endif
#endif

// The fixed head of the kernel's struct ptrace_syscall_info
// (linux/ptrace.h), which every stop fills in (Linux 5.3 and later); the
// kernel writes no more than the size it is given.
struct SyscallInfo {
  std::uint8_t op;
  std::uint8_t pad[3];  // NOLINT(*-avoid-c-arrays)
  std::uint32_t arch;
  std::uint64_t instruction_pointer;
  std::uint64_t stack_pointer;
};
constexpr long kGetSyscallInfo = 0x420e;  // PTRACE_GET_SYSCALL_INFO

bool read_syscall_info(pid_t pid, Registers &out) {
  SyscallInfo info{};
  if (ptrace_request(kGetSyscallInfo, pid, sizeof info, reinterpret_cast<std::uintptr_t>(&info)) <=
      0) {
    return false;
  }
  out = {static_cast<std::uintptr_t>(info.instruction_pointer),
         static_cast<std::uintptr_t>(info.stack_pointer)};
  return true;
}

bool read_registers(pid_t pid, Registers &out) {
#ifdef KELMAR_TEST_PRSTATUS
  return read_prstatus(pid, out);
#else
  return read_syscall_info(pid, out);
#endif
}

// The register layout written out above against the kernel's own account
// of the same stop, where the kernel gives one.
void check_layout(pid_t pid, const Registers &regs, ChildTrace &trace) {
  Registers kernel;
  if (!read_syscall_info(pid, kernel)) {
    trace.notes.emplace_back(
        "no PTRACE_GET_SYSCALL_INFO (a kernel before 5.3): the register "
        "layout is not checked against it");
  } else if (kernel.pc != regs.pc || kernel.sp != regs.sp) {
    trace.problems.push_back("the register layout disagrees with the kernel's: pc " + hex(regs.pc) +
                             " against " + hex(kernel.pc) + ", sp " + hex(regs.sp) + " against " +
                             hex(kernel.sp));
  }
}

// ---- The library's code -------------------------------------------------

std::vector<char> read_whole_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LoadedObject {
  std::string path;
  std::uintptr_t bias = 0;
  std::vector<AddressRange> text;  // its executable segments
};

LoadedObject object_holding(std::uintptr_t address) {
  LoadedObject found;
  struct Search {
    std::uintptr_t address;
    LoadedObject *found;
  } search{address, &found};
  dl_iterate_phdr(
      [](dl_phdr_info *info, std::size_t, void *raw) {
        auto *s = static_cast<Search *>(raw);
        LoadedObject object{info->dlpi_name, info->dlpi_addr, {}};
        bool holds = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto &ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
            const AddressRange range{info->dlpi_addr + ph.p_vaddr,
                                     info->dlpi_addr + ph.p_vaddr + ph.p_memsz};
            holds = holds || range.holds(s->address);
            object.text.push_back(range);
          }
        }
        if (holds) {
          *s->found = object;
        }
        return holds ? 1 : 0;
      },
      &search);
  return found;
}

// The ELF types of this process's own class.
using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);

// An ELF file's section headers, read from its bytes.
class ElfSections {
 public:
  explicit ElfSections(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
  [[nodiscard]] bool valid() const {
    if (bytes_.size() < sizeof(Ehdr) || bytes_[0] != 0x7f || bytes_[1] != 'E' || bytes_[2] != 'L' ||
        bytes_[3] != 'F') {
      return false;
    }
    return header().e_shoff + std::size_t{header().e_shnum} * sizeof(Shdr) <= bytes_.size();
  }
  [[nodiscard]] const Shdr *find(const char *name) const {
    const std::span<const Shdr> all = sections();
    const auto found = std::find_if(all.begin(), all.end(), [&](const Shdr &s) {
      return std::strcmp(section_name(s), name) == 0;
    });
    return found == all.end() ? nullptr : &*found;
  }
  [[nodiscard]] std::span<const Shdr> sections() const {
    const auto *first = reinterpret_cast<const Shdr *>(bytes_.data() + header().e_shoff);
    return {first, header().e_shnum};
  }
  [[nodiscard]] const char *at(std::size_t offset) const { return bytes_.data() + offset; }

 private:
  [[nodiscard]] const Ehdr &header() const {
    return *reinterpret_cast<const Ehdr *>(bytes_.data());
  }
  [[nodiscard]] const char *section_name(const Shdr &s) const {
    const Shdr &names = sections()[header().e_shstrndx];
    return at(names.sh_offset + s.sh_name);
  }
  std::vector<char> bytes_;
};

// Function symbols whose name holds one of `functions`: the compiler may
// add a suffix (run_child.cold, .lto_priv.0, .constprop.0).
std::vector<AddressRange> named_functions(const ElfSections &elf, std::uintptr_t bias,
                                          const std::vector<std::string> &functions) {
  std::vector<AddressRange> ranges;
  const Shdr *symtab = elf.find(".symtab");
  if (symtab == nullptr) {
    return ranges;
  }
  const Shdr &strtab = elf.sections()[symtab->sh_link];
  const auto *symbols = reinterpret_cast<const Sym *>(elf.at(symtab->sh_offset));
  for (std::size_t i = 0; i < symtab->sh_size / sizeof(Sym); ++i) {
    const Sym &sym = symbols[i];
    const std::string name = elf.at(strtab.sh_offset + sym.st_name);
    const bool wanted = std::any_of(functions.begin(), functions.end(), [&](const std::string &f) {
      return name.find(f) != std::string::npos;
    });
    if (wanted && ELF32_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_size > 0) {
      // ARM marks a Thumb function with bit 0 of its address.
      const std::uintptr_t begin = bias + (sym.st_value & ~static_cast<std::uintptr_t>(
#if defined(__arm__)
                                                              1
#else
                                                              0
#endif
                                                              ));
      ranges.push_back({begin, begin + sym.st_size});
    }
  }
  return ranges;
}

// `ranges` without `hole`.
std::vector<AddressRange> without(const std::vector<AddressRange> &ranges, AddressRange hole) {
  std::vector<AddressRange> left;
  for (const AddressRange &r : ranges) {
    if (hole.end <= r.begin || hole.begin >= r.end) {
      left.push_back(r);
      continue;
    }
    if (r.begin < hole.begin) {
      left.push_back({r.begin, hole.begin});
    }
    if (hole.end < r.end) {
      left.push_back({hole.end, r.end});
    }
  }
  return left;
}

// A stripped library: its text, less every kind of PLT the linkers make.
std::vector<AddressRange> text_outside_plt(const ElfSections &elf, const LoadedObject &object) {
  std::vector<AddressRange> ranges = object.text;
  for (const char *plt : {".plt", ".plt.got", ".plt.sec", ".iplt", ".plt.bnd"}) {
    if (const Shdr *s = elf.find(plt)) {
      ranges = without(ranges, {object.bias + s->sh_addr, object.bias + s->sh_addr + s->sh_size});
    }
  }
  return ranges;
}

#if defined(__i386__)
// The vDSO's __kernel_vsyscall, which i386 code reaches with
// `call *%gs:0x10`: the one entry to the kernel's fast system call. Its
// image is mapped whole, section headers included.
AddressRange kernel_vsyscall() {
  const auto base = static_cast<std::uintptr_t>(getauxval(AT_SYSINFO_EHDR));
  const auto entry = static_cast<std::uintptr_t>(getauxval(AT_SYSINFO));
  if (base == 0 || entry == 0) {
    return {};
  }
  const auto &eh = *reinterpret_cast<const Ehdr *>(base);
  const auto *sections = reinterpret_cast<const Shdr *>(base + eh.e_shoff);
  for (int i = 0; i < eh.e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) {
      continue;
    }
    const auto *symbols = reinterpret_cast<const Sym *>(base + sections[i].sh_offset);
    for (std::size_t j = 0; j < sections[i].sh_size / sizeof(Sym); ++j) {
      if (symbols[j].st_size > 0 && entry >= base + symbols[j].st_value &&
          entry < base + symbols[j].st_value + symbols[j].st_size) {
        return {entry, base + symbols[j].st_value + symbols[j].st_size};
      }
    }
  }
  return {};
}
#endif

// ---- The caller's memory ------------------------------------------------

struct Mapping {
  AddressRange range;
  std::string perms;
  std::string name;
  std::uint64_t offset = 0;
  bool anonymous = false;  // no file behind it: a page never touched reads as zeros
  std::uint64_t resident_kb = 0;
};

// Every mapping of `pid`, from smaps: its header lines, and Rss and Swap.
std::vector<Mapping> mappings_of(pid_t pid) {
  std::vector<Mapping> maps;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (!first.empty() && first.back() == ':') {
      std::uint64_t kb = 0;
      if ((first == "Rss:" || first == "Swap:") && !maps.empty() && (fields >> kb)) {
        maps.back().resident_kb += kb;
      }
      continue;
    }
    Mapping m;
    std::string offset;
    std::string device;
    std::string inode;
    fields >> m.perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, m.name);
    const auto dash = first.find('-');
    m.range = {static_cast<std::uintptr_t>(std::stoull(first.substr(0, dash), nullptr, 16)),
               static_cast<std::uintptr_t>(std::stoull(first.substr(dash + 1), nullptr, 16))};
    m.offset = std::stoull(offset, nullptr, 16);
    m.anonymous = inode == "0";
    maps.push_back(m);
  }
  return maps;
}

std::string describe(const std::vector<Mapping> &maps, std::uintptr_t address) {
  const auto m = std::find_if(maps.begin(), maps.end(),
                              [&](const Mapping &each) { return each.range.holds(address); });
  if (m == maps.end()) {
    return hex(address) + " (no mapping)";
  }
  const std::string name = m->name.empty() ? "[anonymous]" : m->name;
  return hex(address) + " (" + name.substr(name.rfind('/') + 1) + "+" +
         hex(address - m->range.begin + m->offset) + ")";
}

// A mapping larger than this is compared by its resident size only (a
// sanitizer's shadow spans terabytes); its pages are not read.
constexpr std::uint64_t kLargestRead = std::uint64_t{4} << 30;

// Bytes in memory of their own, outside the heap: the next caller is a
// fork of this process, and must not carry the last one's snapshots.
class PageStore {
 public:
  explicit PageStore(std::size_t bytes)
      : size_(bytes),
        bytes_(bytes == 0
                   ? nullptr
                   : static_cast<unsigned char *>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {
    if (bytes_ == MAP_FAILED) {
      bytes_ = nullptr;
      size_ = 0;
    }
  }
  ~PageStore() {
    if (bytes_ != nullptr) {
      munmap(bytes_, size_);
    }
  }
  PageStore(PageStore &&other) noexcept : size_(other.size_), bytes_(other.bytes_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
  }
  PageStore(const PageStore &) = delete;
  PageStore &operator=(const PageStore &) = delete;
  PageStore &operator=(PageStore &&) = delete;
  [[nodiscard]] unsigned char *at(std::size_t offset) const { return bytes_ + offset; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::size_t size_;
  unsigned char *bytes_;
};

// The pages of one writable mapping: an anonymous one's resident pages (the
// rest read as zeros), a file's whole; `addresses` in increasing order, the
// i-th page's bytes at i pages into `store`.
struct MappingImage {
  Mapping mapping;
  bool pages_read = false;
  std::vector<std::uintptr_t> addresses;
  PageStore store{0};
};

class MemoryReader {
 public:
  explicit MemoryReader(pid_t pid)
      : pid_(pid),
        page_(static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE))),
        pagemap_(
            open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~MemoryReader() {
    if (pagemap_ >= 0) {
      close(pagemap_);
    }
  }
  MemoryReader(const MemoryReader &) = delete;
  MemoryReader &operator=(const MemoryReader &) = delete;

  [[nodiscard]] std::uintptr_t page() const { return page_; }

  // False when the page could not be read at all.
  bool read(std::uintptr_t address, unsigned char *bytes) const {  // NOLINT(*-non-const-parameter)
    iovec local{bytes, page_};
    iovec remote{reinterpret_cast<void *>(address), page_};  // NOLINT(*-int-to-ptr)
    return process_vm_readv(pid_, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(page_);
  }

  // The pages of `range` that hold data: resident or swapped out (bits 63
  // and 62 of their pagemap entries); all of them without the pagemap.
  [[nodiscard]] std::vector<std::uintptr_t> pages_in_use(AddressRange range, bool all) const {
    std::vector<std::uintptr_t> pages;
    std::vector<std::uint64_t> entries(4096);
    for (std::uintptr_t at = range.begin; at < range.end;) {
      const std::size_t count = std::min<std::size_t>(entries.size(), (range.end - at) / page_);
      const auto offset = static_cast<off_t>(at / page_ * sizeof(std::uint64_t));
      const std::size_t bytes = count * sizeof(std::uint64_t);
      const bool known =
          !all && pagemap_ >= 0 &&
          pread(pagemap_, entries.data(), bytes, offset) == static_cast<ssize_t>(bytes);
      for (std::size_t i = 0; i < count; ++i, at += page_) {
        if (!known || (entries[i] & (std::uint64_t{3} << 62)) != 0) {
          pages.push_back(at);
        }
      }
    }
    return pages;
  }

 private:
  pid_t pid_;
  std::uintptr_t page_;
  int pagemap_;
};

struct Snapshot {
  std::vector<Mapping> all;
  std::vector<MappingImage> writable;
  std::size_t unreadable_pages = 0;
};

// Takes 64 bits: on a 32-bit machine no mapping is this large, and a
// comparison of its own narrower type would be one that cannot be true.
bool too_large_to_read(std::uint64_t bytes) { return bytes > kLargestRead; }

MappingImage image_of(const Mapping &m, const MemoryReader &reader, std::size_t &unreadable) {
  if (too_large_to_read(m.range.end - m.range.begin)) {
    return {m, false, {}, PageStore{0}};
  }
  std::vector<std::uintptr_t> addresses = reader.pages_in_use(m.range, !m.anonymous);
  const std::size_t bytes = addresses.size() * reader.page();
  MappingImage read{m, true, std::move(addresses), PageStore(bytes)};
  for (std::size_t i = 0; i < read.addresses.size(); ++i) {
    if (!reader.read(read.addresses[i], read.store.at(i * reader.page()))) {
      ++unreadable;
    }
  }
  return read;
}

Snapshot snapshot_of(pid_t pid) {
  Snapshot snap;
  snap.all = mappings_of(pid);
  const MemoryReader reader(pid);
  for (const Mapping &m : snap.all) {
    if (m.perms.size() > 1 && m.perms[1] == 'w') {
      snap.writable.push_back(image_of(m, reader, snap.unreadable_pages));
    }
  }
  return snap;
}

// ---- Comparing ----------------------------------------------------------

std::string bytes_text(const unsigned char *bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < std::min<std::size_t>(count, 16); ++i) {
    char byte[4];  // NOLINT(*-avoid-c-arrays)
    std::snprintf(byte, sizeof byte, " %02x", bytes[i]);
    text.append(byte + (i == 0 ? 1 : 0));
  }
  if (count > 16) {
    text.append(" ...");
  }
  return text;
}

class Comparison {
 public:
  Comparison(const std::vector<Mapping> &maps, AddressRange window, ChildTrace &trace)
      : maps_(maps), window_(window), trace_(trace) {}

  // One run of changed bytes [at, at + count).
  void changed(std::uintptr_t at, std::size_t count, const unsigned char *before,
               const unsigned char *after) {
    for (std::size_t i = 0; i < count; ++i) {
      if (window_.holds(at + i)) {
        lowest_ = std::min(lowest_, at + i);
        continue;
      }
      std::size_t run = 1;
      while (i + run < count && !window_.holds(at + i + run)) {
        ++run;
      }
      stray(at + i, run, before + i, after + i);
      i += run - 1;
    }
  }

  void page(std::uintptr_t at, const unsigned char *before, const unsigned char *after,
            std::size_t size) {
    trace_.compared_bytes += size;
    if (std::memcmp(before, after, size) == 0) {
      return;
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (before[i] == after[i]) {
        continue;
      }
      std::size_t run = 1;
      while (i + run < size && before[i + run] != after[i + run]) {
        ++run;
      }
      changed(at + i, run, &before[i], &after[i]);
      i += run;
    }
  }

  [[nodiscard]] std::uintptr_t lowest() const { return lowest_; }

 private:
  void stray(std::uintptr_t at, std::size_t count, const unsigned char *before,
             const unsigned char *after) {
    trace_.stray_addresses.push_back(at);
    if (trace_.stray_writes.size() < 32) {
      trace_.stray_writes.push_back(describe(maps_, at) + ", " + std::to_string(count) +
                                    " bytes: " + bytes_text(before, count) + " -> " +
                                    bytes_text(after, count));
    }
  }

  const std::vector<Mapping> &maps_;
  AddressRange window_;
  ChildTrace &trace_;
  std::uintptr_t lowest_ = ~std::uintptr_t{0};
};

void compare_image(const MappingImage &before, const MappingImage &after, Comparison &diff,
                   std::size_t page_size) {
  const std::vector<unsigned char> zeros(page_size, 0);
  // A page that one side lacks was never touched there: zeros.
  auto bytes_of = [&](const MappingImage &image, std::size_t &i,
                      std::uintptr_t at) -> const unsigned char * {
    if (i < image.addresses.size() && image.addresses[i] == at) {
      return image.store.at(page_size * i++);
    }
    return zeros.data();
  };
  std::size_t b = 0;
  std::size_t a = 0;
  while (b < before.addresses.size() || a < after.addresses.size()) {
    const std::uintptr_t at =
        std::min(b < before.addresses.size() ? before.addresses[b] : ~std::uintptr_t{0},
                 a < after.addresses.size() ? after.addresses[a] : ~std::uintptr_t{0});
    const unsigned char *old_bytes = bytes_of(before, b, at);
    diff.page(at, old_bytes, bytes_of(after, a, at), page_size);
  }
}

void compare(const Snapshot &before, const Snapshot &after, ChildTrace &trace,
             const StackWindow &window) {
  const AddressRange allowed{trace.stack_top - window.below, trace.stack_top + window.above};
  Comparison diff(before.all, allowed, trace);
  if (before.writable.size() != after.writable.size()) {
    trace.problems.push_back("the caller's writable mappings changed in number: " +
                             std::to_string(before.writable.size()) + " -> " +
                             std::to_string(after.writable.size()));
    return;
  }
  std::uint64_t unread_bytes = 0;
  std::size_t unread = 0;
  const auto page_size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (std::size_t i = 0; i < before.writable.size(); ++i) {
    const MappingImage &b = before.writable[i];
    const MappingImage &a = after.writable[i];
    if (b.mapping.range.begin != a.mapping.range.begin ||
        b.mapping.range.end != a.mapping.range.end) {
      trace.problems.push_back("a writable mapping moved: " +
                               describe(before.all, b.mapping.range.begin));
      continue;
    }
    ++trace.compared_mappings;
    if (b.pages_read) {
      compare_image(b, a, diff, page_size);
      continue;
    }
    ++unread;
    unread_bytes += b.mapping.range.end - b.mapping.range.begin;
    if (b.mapping.resident_kb != a.mapping.resident_kb) {
      trace.problems.push_back("the resident size of " +
                               describe(before.all, b.mapping.range.begin) +
                               " changed: " + std::to_string(b.mapping.resident_kb) + " -> " +
                               std::to_string(a.mapping.resident_kb) + " kB");
    }
  }
  if (unread > 0) {
    trace.notes.push_back(std::to_string(unread) + " mappings of " +
                          std::to_string(unread_bytes >> 30) +
                          " GiB (a sanitizer's shadow) compared by resident size only");
  }
  if (before.unreadable_pages + after.unreadable_pages > 0) {
    trace.notes.push_back(std::to_string(before.unreadable_pages) + " pages could not be read");
  }
  if (diff.lowest() < trace.stack_top) {
    trace.deepest_write = trace.stack_top - diff.lowest();
    trace.lowest_write = diff.lowest();
  }
}

void place_stack(ChildTrace &trace, const StackWindow &window) {
  trace.stack_top = trace.single_stepped ? trace.highest_sp : trace.first_sp + window.unseen_above;
  const std::uintptr_t rise = trace.highest_sp - trace.first_sp;
  if (rise > window.below) {
    // A creation that starts the child on the caller's own stack, below
    // the buffer (i386's, through the vDSO, whose return path pops there),
    // and then moves it up to its own: what it wrote there shows below.
    trace.notes.push_back("the child began on the caller's stack, " + std::to_string(rise) +
                          " bytes below the top of its own");
  } else if (rise > window.unseen_above) {
    trace.problems.push_back("the child's stack pointer rose " + std::to_string(rise) +
                             " bytes above its first value");
  }
}

// ---- Following the processes --------------------------------------------

bool wait_for(pid_t pid, int &status) {
  for (;;) {
    if (waitpid(pid, &status, __WALL) == pid) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

int event_of(int status) { return (status >> 16) & 0xff; }

void check_pc(const Registers &regs, const ChildCode &code, const std::vector<Mapping> &maps,
              ChildTrace &trace) {
  trace.lowest_sp = std::min(trace.lowest_sp, regs.sp);
  trace.highest_sp = std::max(trace.highest_sp, regs.sp);
  const bool inside = std::any_of(code.ranges.begin(), code.ranges.end(),
                                  [&](const AddressRange &r) { return r.holds(regs.pc); });
  if (!inside) {
    ++trace.foreign_stops;
    if (trace.foreign_pcs.size() < 8) {
      trace.foreign_pcs.push_back("stop " + std::to_string(trace.stops) + " at " +
                                  describe(maps, regs.pc));
    }
  }
}

// The child's first stop: a SIGSTOP before its first instruction.
bool first_stop(pid_t child, const ChildCode &code, const std::vector<Mapping> &maps,
                ChildTrace &trace) {
  int status = 0;
  Registers regs;
  if (!wait_for(child, status) || !WIFSTOPPED(status) || !read_registers(child, regs)) {
    trace.why = "the child did not stop at its creation";
    return false;
  }
  trace.first_pc = regs.pc;
  trace.first_sp = regs.sp;
  trace.lowest_sp = regs.sp;
  trace.highest_sp = regs.sp;
  check_layout(child, regs, trace);
  check_pc(regs, code, maps, trace);
  return true;
}

// Steps the child (or stops it at each system call, where the kernel cannot
// single-step: 32-bit ARM, MIPS, RISC-V) up to its execve or its exit.
// After an execve the child stays stopped, its tracer attached.
constexpr std::size_t kMostStops = 2'000'000;
// On s390x a single step is taken, but in qemu's emulated machine the
// stepped child dies of SIGILL within a few instructions, glibc's own clone
// as well as ours: there it too stops at each system call.
#if defined(__s390x__)
constexpr long kFirstChoice = PTRACE_SYSCALL;
#else
constexpr long kFirstChoice = PTRACE_SINGLESTEP;
#endif

bool follow(pid_t child, const ChildCode &code, const std::vector<Mapping> &maps,
            ChildTrace &trace) {
  long step = kFirstChoice;
  if (ptrace_request(step, child) != 0) {
    step = PTRACE_SYSCALL;
    if (ptrace_request(step, child) != 0) {
      trace.why = std::string("the child cannot be resumed: ") + std::strerror(errno);
      return false;
    }
  }
  trace.single_stepped = step == PTRACE_SINGLESTEP;
  for (int status = 0;;) {
    if (!wait_for(child, status)) {
      trace.why = "lost the child";
      return false;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      trace.end =
          WIFEXITED(status) ? "exit" : "killed by signal " + std::to_string(WTERMSIG(status));
      return true;
    }
    if (event_of(status) == PTRACE_EVENT_EXEC) {
      trace.end = "execve";
      return true;
    }
    int signal = WSTOPSIG(status);
    if (signal == SIGTRAP || signal == (SIGTRAP | 0x80)) {
      signal = 0;
      ++trace.stops;
      Registers regs;
      if (read_registers(child, regs)) {
        check_pc(regs, code, maps, trace);
      }
    } else {
      trace.problems.push_back("the child got signal " + std::to_string(signal));
    }
    if (trace.stops > kMostStops) {
      trace.problems.push_back("the child made no execve or exit in " + std::to_string(kMostStops) +
                               " steps");
      kill(child, SIGKILL);
      signal = 0;
    }
    ptrace_request(step, child, 0, static_cast<std::uintptr_t>(signal));
  }
}

// A copy of the caller (a fork, or a clone without CLONE_VM): it starts
// stopped and goes on untraced.
void release_copy(pid_t copy) {
  int status = 0;
  if (wait_for(copy, status) && WIFSTOPPED(status)) {
    ptrace_request(PTRACE_DETACH, copy);
  }
}

// Resumes the caller, passing on the signals it gets, until it exits; the
// SIGSTOP that stopped its other threads is not passed on.
void finish_caller(pid_t caller, ChildTrace &trace) {
  ptrace_request(PTRACE_CONT, caller);
  for (int status = 0; wait_for(caller, status);) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      trace.caller_status = status;
      return;
    }
    const int event = event_of(status);
    if (event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_CLONE) {
      unsigned long copy = 0;
      ptrace_request(PTRACE_GETEVENTMSG, caller, 0, reinterpret_cast<std::uintptr_t>(&copy));
      release_copy(static_cast<pid_t>(copy));
    }
    const int stop = WSTOPSIG(status);
    const int signal = event == 0 && stop != SIGTRAP && stop != SIGSTOP ? stop : 0;
    ptrace_request(PTRACE_CONT, caller, 0, static_cast<std::uintptr_t>(signal));
  }
}

std::string read_all(int fd) {
  std::string text;
  char buffer[512];  // NOLINT(*-avoid-c-arrays)
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno != EINTR) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  return text;
}

// Runs the caller up to the creation of its child: the child's pid, or 0
// with the outcome set.
pid_t until_child(pid_t caller, ChildTrace &trace) {
  constexpr long options = PTRACE_O_TRACEVFORK | PTRACE_O_TRACEVFORKDONE | PTRACE_O_TRACEFORK |
                           PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESYSGOOD |
                           PTRACE_O_EXITKILL;
  if (ptrace_request(PTRACE_SETOPTIONS, caller, 0, options) != 0 ||
      ptrace_request(PTRACE_CONT, caller) != 0) {
    trace.why = std::string("the caller's trace options: ") + std::strerror(errno);
    return 0;
  }
  for (int status = 0; wait_for(caller, status);) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      trace.caller_status = status;
      trace.outcome = ChildTrace::Outcome::no_child;
      return 0;
    }
    const int event = event_of(status);
    if (event == PTRACE_EVENT_VFORK || event == PTRACE_EVENT_FORK || event == PTRACE_EVENT_CLONE) {
      unsigned long child = 0;
      ptrace_request(PTRACE_GETEVENTMSG, caller, 0, reinterpret_cast<std::uintptr_t>(&child));
      if (event != PTRACE_EVENT_VFORK) {
        trace.outcome = ChildTrace::Outcome::forked;
        release_copy(static_cast<pid_t>(child));
        return 0;
      }
      return static_cast<pid_t>(child);
    }
    const int signal = event == 0 && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
    ptrace_request(PTRACE_CONT, caller, 0, static_cast<std::uintptr_t>(signal));
  }
  trace.why = "lost the caller";
  return 0;
}

std::vector<pid_t> other_threads(pid_t pid) {
  std::vector<pid_t> threads;
  DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) {
    return threads;
  }
  while (const dirent *entry = readdir(tasks)) {
    const long tid = std::strtol(entry->d_name, nullptr, 10);
    if (tid > 0 && tid != pid) {
      threads.push_back(static_cast<pid_t>(tid));
    }
  }
  closedir(tasks);
  return threads;
}

char thread_state(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The caller's other threads (a sanitizer's background thread) would write
// while the child runs: they are stopped, by a group stop, which the
// child, a process of its own, does not share. True when there were some.
bool stop_other_threads(pid_t caller, ChildTrace &trace) {
  const std::vector<pid_t> threads = other_threads(caller);
  if (threads.empty()) {
    return false;
  }
  kill(caller, SIGSTOP);
  for (const pid_t tid : threads) {
    // Until stopped: a thread in a system call stops only as it leaves it.
    for (int tries = 0; tries < 10000 && thread_state(caller, tid) != 'T'; ++tries) {
      usleep(100);
    }
  }
  trace.notes.push_back("the caller's " + std::to_string(threads.size()) +
                        " other threads stopped while the child ran");
  return true;
}

// Kills what is left of the traced processes when the tracer gives up.
class Leftovers {
 public:
  explicit Leftovers(pid_t caller) : caller_(caller) {}
  ~Leftovers() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
    }
    if (caller_ > 0) {
      kill(caller_, SIGKILL);
      int status = 0;
      wait_for(caller_, status);
    }
  }
  Leftovers(const Leftovers &) = delete;
  Leftovers &operator=(const Leftovers &) = delete;
  void child(pid_t pid) { child_ = pid; }
  void done() { caller_ = child_ = 0; }

 private:
  pid_t caller_;
  pid_t child_ = 0;
};

}  // namespace

ChildCode library_child_code(const std::vector<std::string> &functions) {
  ChildCode code;
  const LoadedObject library =
      object_holding(reinterpret_cast<std::uintptr_t>(&exec_cmd_argv_with_io_print));
  const ElfSections elf(read_whole_file(library.path));
  if (library.path.empty() || !elf.valid()) {
    code.error = "cannot read the library's ELF file '" + library.path + "'";
    return code;
  }
  code.ranges = named_functions(elf, library.bias, functions);
  if (!code.ranges.empty()) {
    code.source = "the child's functions in the symbol table of " + library.path;
  } else if (elf.find(".symtab") != nullptr) {
    code.error = "the symbol table of " + library.path + " names none of the child's functions";
    return code;
  } else {
    code.ranges = text_outside_plt(elf, library);
    code.source = "the text of " + library.path + " outside its PLT (no symbol table)";
  }
#if defined(__i386__)
  if (const AddressRange vsyscall = kernel_vsyscall(); vsyscall.end > vsyscall.begin) {
    code.ranges.push_back(vsyscall);
    code.source += ", and the vDSO's __kernel_vsyscall";
  }
#endif
  return code;
}

ChildTrace trace_child(pid_t caller, int report_fd, int no_ptrace_status, const ChildCode &code,
                       const StackWindow &window) {
  ChildTrace trace;
  Leftovers leftovers(caller);
  int status = 0;
  if (!wait_for(caller, status)) {
    trace.why = "lost the caller";
    return trace;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == no_ptrace_status) {
    leftovers.done();
    trace.outcome = ChildTrace::Outcome::no_ptrace;
    trace.caller_report = read_all(report_fd);
    return trace;
  }
  if (!WIFSTOPPED(status) || WSTOPSIG(status) != SIGSTOP) {
    trace.why = "the caller did not stop itself: wait status " + hex(static_cast<unsigned>(status));
    return trace;
  }
  const pid_t child = until_child(caller, trace);
  if (child == 0) {
    if (trace.outcome == ChildTrace::Outcome::forked) {
      finish_caller(caller, trace);
    }
    leftovers.done();
    trace.caller_report = read_all(report_fd);
    return trace;
  }
  leftovers.child(child);
  const bool stopped_threads = stop_other_threads(caller, trace);
  const Snapshot before = snapshot_of(caller);
  if (!first_stop(child, code, before.all, trace) || !follow(child, code, before.all, trace)) {
    return trace;
  }
  place_stack(trace, window);
  compare(before, snapshot_of(caller), trace, window);
  if (trace.end == "execve") {
    ptrace_request(PTRACE_DETACH, child);
  }
  if (stopped_threads) {
    kill(caller, SIGCONT);
  }
  finish_caller(caller, trace);
  leftovers.done();
  trace.caller_report = read_all(report_fd);
  trace.outcome = ChildTrace::Outcome::traced;
  return trace;
}

}  // namespace kelmar_test
