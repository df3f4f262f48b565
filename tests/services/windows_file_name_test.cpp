/*
 * Checks with a table of names that characters Windows forbids are replaced and reserved device
 * names are altered.
 */
#include "services/windows_file_name.h"

#include <gtest/gtest.h>

TEST(WindowsFileName, ForbiddenCharactersAndDeviceNames)
{
    // A reserved name counts in any letter case and only before the first dot, where the
    // underscore goes: com9.tar.gz becomes com9_.tar.gz. In PRN:x.ttf the replaced colon already
    // breaks up the name, so nothing is added.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Plain Name.ttf"), QStringLiteral("Plain Name.ttf")},
        {QStringLiteral("a<b>c:d\"e/f\\g|h?i*j"), QStringLiteral("a_b_c_d_e_f_g_h_i_j")},
        {QStringLiteral("tab\there\u001F"), QStringLiteral("tab_here_")},
        {QStringLiteral("AUX"), QStringLiteral("AUX_")},
        {QStringLiteral("Aux.backup.ttf"), QStringLiteral("Aux_.backup.ttf")},
        {QStringLiteral("com9.tar.gz"), QStringLiteral("com9_.tar.gz")},
        {QStringLiteral("NUL."), QStringLiteral("NUL_.")},
        {QStringLiteral("LPT0.txt"), QStringLiteral("LPT0.txt")},
        {QStringLiteral("AUXILIARY.txt"), QStringLiteral("AUXILIARY.txt")},
        {QStringLiteral("notes.con"), QStringLiteral("notes.con")},
        {QStringLiteral("con"), QStringLiteral("con_")},
        {QStringLiteral("PRN:x.ttf"), QStringLiteral("PRN_x.ttf")},
    };
    for (const auto &[name, safe] : cases)
        EXPECT_EQ(windowsSafeFileName(name), safe) << name.toStdString();
}
