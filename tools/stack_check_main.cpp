// kestrel-stack-check: fails when a call path of an ARM executable needs
// more than its mode stack; otherwise prints each stack's worst path.
//
//   kestrel-stack-check --elf FILE --objdump TOOL --nm TOOL --targets FILE
//       --stack MODE:BOTTOM:TOP:ENTRY[,ENTRY...]... OBJECT...
//
// BOTTOM and TOP are the symbols around the stack; an OBJECT's call graph
// lies beside it (.ci for .obj), where the compiler wrote one.
#include "tools/stack_check.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Returns what the command wrote to standard output; its standard error isn't captured. The tool's
// output is parsed as a whole, so a failed command ends the program with status 2 instead of
// handing back a partial listing.
std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        // Reads to end of file before pclose, so the child has finished writing when its exit
        // status is collected.
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
            out.append(buf, n);
    }
    // The null test comes first, so pclose is never called on a pipe that did not open.
    if (pipe == nullptr || pclose(pipe) != 0) {
        std::fprintf(stderr, "kestrel-stack-check: %s failed\n", command.c_str());
        std::exit(2);
    }
    return out;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "kestrel-stack-check: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty parts in the middle are kept, but one after a final separator is dropped: "a::b" by ':'
// gives three parts, "a:b:" gives two, and empty text gives none.
std::vector<std::string> split(const std::string& text, char by)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, by))
        parts.push_back(part);
    return parts;
}

}  // namespace

// Exit status 0 means every check passed, 1 that the analysis found a problem, and 2 that it could
// not be done: a missing value, an unreadable file, a failed tool or an unusable --stack.
int main(int argc, char** argv)
{
    std::string elf, objdump, nm_tool, targets_file;
    std::vector<std::string> stack_specs, objects;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop doesn't read
        // the value again as an option or object.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kestrel-stack-check: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs("usage: kestrel-stack-check --elf EXE.elf --objdump OBJDUMP --nm NM --targets FILE\n"
                       "                           [--stack MODE:LOW:HIGH:ENTRY,...]... OBJECT.ci...\n"
                       "  the deepest call path from each mode's entry points, with its margin (the mode's\n"
                       "  stack runs from the symbol LOW to HIGH); fails on a path deeper than its stack, on\n"
                       "  recursion and on an indirect call that the targets file does not resolve\n",
                       stdout);
            std::exit(0);
        }
        if (arg == "--elf")
            elf = value();
        else if (arg == "--objdump")
            objdump = value();
        else if (arg == "--nm")
            nm_tool = value();
        else if (arg == "--targets")
            targets_file = value();
        else if (arg == "--stack")
            stack_specs.push_back(value());
        else
            objects.push_back(arg);
    }

    // The name used in messages: "out/app.v2.elf" gives "app". Without a slash rfind returns npos,
    // and npos + 1 wraps to 0, which keeps the whole string.
    std::string name = elf.substr(elf.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    stack_check::Program program;
    stack_check::read_disassembly(run(objdump + " -d " + elf), program);
    std::string object_list;
    for (const std::string& object : objects) {
        object_list += " " + object;
        // "dir/a.obj" looks for "dir/a.ci". An object without a graph is skipped here but stays in
        // object_list, so its relocations are still read.
        std::ifstream graph(object.substr(0, object.rfind('.')) + ".ci");
        if (graph)
            stack_check::read_call_graph({std::istreambuf_iterator<char>(graph), std::istreambuf_iterator<char>()},
                                         program);
    }
    stack_check::read_relocations(run(objdump + " -r" + object_list), program);
    stack_check::Targets targets = stack_check::read_targets(read_file(targets_file));

    std::map<std::string, uint32_t> address;
    std::stringstream nm(run(nm_tool + " " + elf));
    for (std::string line; std::getline(nm, line);) {
        // A defined symbol is "address type name", three words. An undefined one has padding
        // spaces for its address, which split into many empty words, so it is left out.
        std::vector<std::string> words = split(line, ' ');
        if (words.size() == 3)
            address[words[2]] = static_cast<uint32_t>(std::stoul(words[0], nullptr, 16));
    }

    std::vector<stack_check::Stack> stacks;
    for (const std::string& spec : stack_specs) {
        std::vector<std::string> parts = split(spec, ':');
        // The count of parts is tested before they are indexed, and the symbols are looked up with
        // count because operator[] would insert a missing one at address 0.
        if (parts.size() != 4 || !address.count(parts[1]) || !address.count(parts[2])) {
            std::fprintf(stderr, "kestrel-stack-check: %s: no stack %s in the executable\n", name.c_str(),
                         spec.c_str());
            return 2;
        }
        // An entry found in program.functions is left alone. Otherwise the first name in map order
        // with the same address and a known function replaces it; the condition is then false for
        // the remaining names. With no such name the entry stays as given.
        std::vector<std::string> entries = split(parts[3], ',');
        // An entry that shares its address with another symbol goes by the name the disassembly uses.
        for (std::string& entry : entries)
            for (const auto& [alias, at] : address)
                if (!program.functions.count(entry) && address.count(entry) && at == address[entry] &&
                    program.functions.count(alias))
                    entry = alias;
        // The size is HIGH minus LOW in bytes: 0x20001000 - 0x20000c00 = 0x400, or 1024. The
        // subtraction is unsigned, so HIGH must be the higher address.
        stacks.push_back({parts[0], address[parts[2]] - address[parts[1]], entries});
    }

    bool failed = false;
    // A finding only sets failed, so one run reports every unlisted function and still checks
    // every stack.
    for (const std::string& f : stack_check::unlisted_address_taken(program, targets, stacks)) {
        std::fprintf(stderr, "kestrel-stack-check: %s: the address of %s is taken, but no list of indirect call "
                     "targets names it\n", name.c_str(), stack_check::plain_name(f).c_str());
        failed = true;
    }
    for (const stack_check::Stack& stack : stacks) {
        stack_check::Verdict v = stack_check::verdict(name, stack_check::check(program, targets, stack));
        std::fputs(v.text.c_str(), v.ok ? stdout : stderr);
        failed = failed || !v.ok;
    }
    return failed ? 1 : 0;
}
