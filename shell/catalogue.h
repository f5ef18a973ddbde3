// The message catalogue: one table per message, each holding the text in five languages
// (0 French, 1 English, 2 German, 3 Spanish, 4 Italian; only 0-2 are ever chosen).
// Texts are Windows-1252 bytes.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace rl {

struct MessageTable {
  std::array<std::string, 5> text;
  // The entry of a language; an index outside 0-4 gives the English text.
  const std::string& operator[](int lang) const;
};

// The maker's support address named in MsgErreurUserBoot.
extern const std::string_view kSupportAddress;

// The text of a table in the current language (langue).
const std::string& Msg(const MessageTable& table);

// Short messages
extern const MessageTable Erreur, MsgAttention, MsgOui, MsgNon, MsgNext, MsgErreurOuvertureFichier,
    duree, finOp, BoutonFin, procedure, OpStop, Titre, Mem1, Mem2, Mem3, Mem4, Mem5, Mem6, EraseF,
    WriteF, GoOp, Aide, Sortie, About, Clean, FichierAide, avert, suivresans, deb_attente, ValSNum,
    ValModel, chargeAppli, fin_procedure, BoutonSortir, BoutonNettoyage, BoutonAPropos;
// Long messages
extern const MessageTable RecoAppli, BadOS, BranchUSB, RepairFin, IdentUSB, Ident4092, AucunCOM,
    Instruc4, Instruc1, AvertUtil, OpFin, MessageErreurMEMSD, DriverUSB, attente_1, attente_fin,
    Administrateur, MsgErreurUserBoot;
// Additions of this loader: why an image is refused before anything is sent, the refusal of an
// instrument whose model cannot be trusted, and the warning of a run whose bootloader could not
// be checked.
extern const MessageTable ImgPasFichier, ImgVide, ImgIllisible, ImgElf, ImgElfTronque, ImgSrec,
    ImgNul, ImgHorsFenetre, ImgSomme, ImgSha, ImgShaAbsent, ImgCopie, ModelInconnu, BootNonVerifie;

// Language radio buttons and flags (control callback): acts on the commit event only.
int LangueAppli(int panel, int control, int event, void* callbackData, int eventData1,
                int eventData2);
// Writes the fixed texts of the main window in the language `langue`.
void TradPanel();

}  // namespace rl
