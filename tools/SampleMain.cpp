// kestrom-sample: writes the sample update tree of the demo.
//
//   kestrom-sample server DIR           the update server's folder (lists and archives)
//   kestrom-sample program DIR          a program folder: global.xml and the installed bases
//   kestrom-sample settings DIR PORT    points DIR/kestrom.xml at a sample server on PORT
//   kestrom-sample free-port            prints a loopback port that is free at the moment
//   kestrom-sample entries FILE         prints the installed bases that a global.xml records
//   kestrom-sample exit-code N          prints what kestrom's exit code N means
//   kestrom-sample expected-exit-code   prints the code that kestrom -u ends with on the sample
//                                       tree (it fails two archives on purpose)
//
// The settings keep whatever else kestrom.xml holds (the run marker, the window placement).
#include "foundation/ExitCode.h"
#include "foundation/XmlParser.h"
#include "platform/Paths.h"
#include "tools/SampleTree.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <arpa/inet.h>
#include <cstdio>
#include <exception>
#include <netinet/in.h>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Usage() {
    std::fputs(
        "usage: kestrom-sample server DIR | program DIR | settings DIR PORT | free-port | entries FILE |\n"
        "                      exit-code N | expected-exit-code\n",
        stderr);
    return 2;
}

int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        return 1;
    std::printf("%u\n", ntohs(addr.sin_port));
    return 0;
}

// The customer's list at http://127.0.0.1:PORT/update, and the common list through the program's
// own proxy setting (mode 2): the sample server answers for the common list's fixed host too.
int PointSettingsAt(const std::filesystem::path& folder, int port) {
    XmlParser settings;
    if (!settings.Load(platform::FromNativePath((folder / "kestrom.xml").string())) ||
        !settings.OpenSection("Config", false))
        return 1;
    settings.WriteString("Server", "http:\\\\127.0.0.1:" + std::to_string(port) + "\\update\\");
    settings.WriteInt("LogEnabled", 1);
    settings.WriteInt("MaxLogFiles", 20);
    settings.WriteInt("ProxyServerRegim", 2);
    settings.WriteString("ProxyHttp", "127.0.0.1");
    settings.WriteInt("ProxyServerPort", port);
    return settings.Save() ? 0 : 1;
}

std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The child section of that name, compared without regard to case as the program does.
xmlNode* Section(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST "sec") == 0 &&
            ::strcasecmp(Attribute(child, "name").c_str(), name) == 0)
            return child;
    return nullptr;
}

// One line per base: its type folder, code, UpdateDate, BaseVersion and Path (UTF-8).
int PrintEntries(const char* file) {
    xmlDoc* document = xmlReadFile(file, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr)
        return 1;
    xmlNode* product = Section(Section(Section(xmlDocGetRootElement(document), "Software"), "Quillory"), "TAVRIN40");
    for (const char* type : {"Bases", "Prices", "Indexes", "IndirectCost", "TechParts"}) {
        xmlNode* folder = Section(product, type);
        for (xmlNode* base = folder ? folder->children : nullptr; base; base = base->next) {
            if (base->type != XML_ELEMENT_NODE)
                continue;
            std::string keys[3];
            const char* names[3] = {"UpdateDate", "BaseVersion", "Path"};
            for (xmlNode* key = base->children; key; key = key->next)
                for (int i = 0; i < 3; ++i)
                    if (key->type == XML_ELEMENT_NODE && ::strcasecmp(Attribute(key, "name").c_str(), names[i]) == 0)
                        keys[i] = Attribute(key, "val");
            std::printf("  %-13s %-9s %-11s %-6s %s\n", type, Attribute(base, "name").c_str(), keys[0].c_str(),
                        keys[1].c_str(), keys[2].c_str());
        }
    }
    xmlFreeDoc(document);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "server" && argc == 3)
            sample::WriteServerFolder(argv[2]);
        else if (command == "program" && argc == 3)
            sample::WriteProgramFolder(argv[2]);
        else if (command == "settings" && argc == 4)
            return PointSettingsAt(argv[2], std::stoi(argv[3]));
        else if (command == "entries" && argc == 3)
            return PrintEntries(argv[2]);
        else if (command == "free-port" && argc == 2)
            return FreePort();
        else if (command == "exit-code" && argc == 3)
            std::printf("%s\n", ExitCodeMeaning(std::stoi(argv[2])));
        else if (command == "expected-exit-code" && argc == 2)
            std::printf("%d\n", static_cast<int>(sample::ExpectedExitCode()));
        else
            return Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrom-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
