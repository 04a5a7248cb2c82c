// The job's member list and the guard against overwriting a job's own inputs.
#include "archive/MemberList.h"

#include <algorithm>

namespace quillpak {

// The new node goes in front of the old head and becomes the new head, and its prev stays null.
// For example, Add(a) then Add(b) gives the order b, a.
ArchiveMember* MemberList::Add(MemberRecord* entry) {
    auto* node = new ArchiveMember;
    node->next = head;
    node->entry = entry;
    if (head) head->prev = node;
    head = node;
    return node;
}

// Deletes only the nodes. The records they point to are not owned and stay alive, and head ends
// null.
void MemberList::Clear() {
    while (head) {
        ArchiveMember* next = head->next;
        delete head;
        head = next;
    }
}

void GuardedFiles::Add(int file) {
    files::FileIdentity identity;
    if (files::IdentityOf(file, identity)) identities.push_back(identity);
}

// Turns the waiting paths into identities and then empties the list, so each path is looked up
// only once. A path with no identity is dropped.
void GuardedFiles::LookAtPaths() const {
    for (const std::string& path : paths) {
        files::FileIdentity identity;
        if (files::IdentityOf(path, identity)) identities.push_back(identity);
    }
    paths.clear();
}

// A path that has no identity, such as one that does not exist, is never guarded.
bool GuardedFiles::Guards(const std::string& path) const {
    files::FileIdentity identity;
    return files::IdentityOf(path, identity) && Guards(identity);
}

bool GuardedFiles::Guards(const files::FileIdentity& identity) const {
    // Waiting paths are resolved first, so sources added by path are compared too.
    LookAtPaths();
    return std::find(identities.begin(), identities.end(), identity) != identities.end();
}

}  // namespace quillpak
