// Replacing a set of pieces: a completed replacement leaves exactly the new set (however many
// pieces the old one had), and a job killed at any file call, or a recovery itself killed at any
// call, leaves the old set or the new one whole once a later run recovers.
#include <sys/wait.h>
#include <unistd.h>

#include "archive/PieceReplacement.h"
#include "tests/ChildWait.h"
#include "tests/archive/TestSupport.h"

namespace quillpak {

namespace qptest {
namespace {

// A piece as a volume starts: flags with the split bit, its index, then a tag saying which set
// it belongs to.
Bytes Piece(int index, char set) {
    return {FlagSplit, static_cast<uint8_t>(index), 0, static_cast<uint8_t>(set)};
}

class PieceReplacementTest : public EngineTest {
protected:
    std::string First() const { return root + "/out/set.qpf"; }
    std::string Name(int index) const { return index == 0 ? First() : VolumeName(First(), index); }

    void MakeOldSet(int pieces) {
        fs::remove_all(root + "/out");
        fs::create_directories(root + "/out");
        for (int i = 0; i < pieces; ++i) WriteFile(Name(i), Piece(i, 'O'));
    }
    // The new set's pieces under temporary names in the set's folder.
    std::vector<std::string> MakeNewSet(int pieces) {
        std::vector<std::string> finished;
        for (int i = 0; i < pieces; ++i) {
            finished.push_back(root + "/out/.qpnew" + std::to_string(i) + ".tmp");
            WriteFile(finished.back(), Piece(i, 'N'));
        }
        return finished;
    }
    // The set the names hold now: each piece's tag, from the first piece on while they last.
    std::string SetTags() const {
        std::string tags;
        for (int i = 0; Exists(Name(i)); ++i) tags += static_cast<char>(ReadFile(Name(i))[3]);
        return tags;
    }
    std::vector<std::string> Asides() const {
        std::vector<std::string> found;
        for (const std::string& name : FilesIn(root + "/out")) {
            if (name.ends_with(".qpold")) found.push_back(name);
        }
        return found;
    }

    // Runs `work` in a child that dies at its `call`th file call; true when it died there.
    static bool DiesAtCall(int call, const std::function<void()>& work) {
        const pid_t child = ::fork();
        if (child == 0) {
            int calls = 0;
            files::OnEveryCall([&] {
                if (++calls == call) ::_exit(9);
            });
            work();
            ::_exit(0);
        }
        return testing_support::WaitForChild(child) == 9;
    }

    PieceNamer namer = VolumeName;
};

TEST_F(PieceReplacementTest, TheNewSetTakesTheNamesAndNoPieceOfTheOldOneStays) {
    struct Row {
        int oldPieces, newPieces;
    };
    for (const Row row : {Row{0, 1}, Row{1, 1}, Row{3, 1}, Row{8, 1}, Row{1, 3}, Row{8, 3}}) {
        SCOPED_TRACE(std::to_string(row.oldPieces) + " pieces replaced by " +
                     std::to_string(row.newPieces));
        MakeOldSet(row.oldPieces);
        // A file of the user's that only has a piece's name is left alone.
        WriteFile(Name(9), ToBytes("notes"));
        ASSERT_TRUE(ReplacePieceSet(First(), MakeNewSet(row.newPieces), namer));
        EXPECT_EQ(SetTags(), std::string(static_cast<size_t>(row.newPieces), 'N'));
        EXPECT_FALSE(Exists(Name(row.newPieces)));
        EXPECT_EQ(ReadFile(Name(9)), ToBytes("notes"));
        EXPECT_TRUE(Asides().empty());
        EXPECT_EQ(TemporaryOutputs(root), std::vector<std::string>{});
    }
}

TEST_F(PieceReplacementTest, AFailedRenamePutsTheOldSetBack) {
    MakeOldSet(3);
    std::vector<std::string> finished = MakeNewSet(2);
    fs::remove(finished[0]);  // the first piece cannot take its name
    EXPECT_FALSE(ReplacePieceSet(First(), finished, namer));
    EXPECT_EQ(SetTags(), "OOO");
    EXPECT_TRUE(Asides().empty());
}

// Killed at every call of the replacement, and then the recovery killed at every call of its
// own: the next recovery always leaves one whole set, the old or the new.
TEST_F(PieceReplacementTest, AKilledReplacementIsFinishedOrUndoneByTheNextRun) {
    for (const int newPieces : {1, 3}) {
        for (int call = 1;; ++call) {
            SCOPED_TRACE("new pieces " + std::to_string(newPieces) + ", killed at call " +
                         std::to_string(call));
            MakeOldSet(4);
            const std::vector<std::string> finished = MakeNewSet(newPieces);
            const bool died = DiesAtCall(call, [&] { ReplacePieceSet(First(), finished, namer); });
            const std::string after = died ? "" : SetTags();
            for (int recoveryCall = 1; died; ++recoveryCall) {
                if (!DiesAtCall(recoveryCall, [&] { RecoverPieceSet(First(), namer); })) break;
            }
            RecoverPieceSet(First(), namer);
            const std::string tags = SetTags();
            EXPECT_TRUE(tags == "OOOO" || tags == std::string(static_cast<size_t>(newPieces), 'N'))
                << tags;
            EXPECT_TRUE(Asides().empty());
            if (!died) {
                EXPECT_EQ(after, std::string(static_cast<size_t>(newPieces), 'N'));
                break;
            }
        }
    }
}

}  // namespace
}  // namespace qptest

}  // namespace quillpak
