// The message catalogue: one table per message, each holding the text in five languages
// (0 French, 1 English, 2 German, 3 Spanish, 4 Italian; only 0-2 are ever chosen).
// Texts are Windows-1252 bytes.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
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

// The service report of a run: the main window's Report button, the report's headings, labels and
// verdicts, and what to do next after each outcome.
extern const MessageTable BoutonRapport, AideRapport, RapTitre, RapMiseAJour, RapSucces,
    RapSuccesAvert, RapInterrompu, RapRefuse, RapImpossible, RapAppareil, RapNumSerie, RapModele,
    RapUsb, RapVersions, RapLogiciel, RapAvant, RapApres, RapImages, RapFichier, RapTaille,
    RapEcrite, RapAucuneImage, RapEtapes, RapEtape, RapDebut, RapResultat, RapAucuneEtape,
    RapAvertissements, RapAucun, RapEchec, RapCause, RapEfface, RapMarqueurs, RapAjustement,
    RapSuite, RapSuiteSucces, RapSuiteAvert, RapSuiteEfface, RapSuiteInterrompu, RapSuiteRefus,
    RapSuiteImpossible, RapSuiteNettoyage, RapSuiteNettoyageEchec, RapSuiteMarqueurs, RapOperation,
    RapFin, RapPoste, RapPort, RapVersionLoader;

// The run record: the lines the update adds to the dated log, the causes and warnings a run's
// record gives, and the summary block that ends each run's part of the log.
// The text of a table in the current language, each "%s" replaced by the next of `values`.
std::string MsgWith(const MessageTable& table, std::initializer_list<std::string_view> values);
// `text` with its "%s" markers filled by `values` in order (a marker without a value stays);
// `*used`, when given, receives how many values went in.
std::string FillMarkers(std::string_view text, std::span<const std::string_view> values,
                        std::size_t* used = nullptr);
extern const MessageTable RecMaj, RecApresBoot2, RecApresBoot3, RecCheminTropLong,
    RecLiaisonEffacement, RecEffacementSansOk, RecAjustNonRestaure, RecPortFerme, RecKeyCfg,
    RecEffacementSansReponse, RecEffacementNonDemarre, RecImageNonEcrite, RecM16Liaison,
    RecM16Chien, RecM16Bloc, RecM16Verif, RecM16Outil, RecM16Image, RecProd, RecToucheOk,
    RecQuatreTouches, RecMemoire, RecMemoireIllisible, RecMntSansAjust, RecRecreeEtc, RecListeEtc,
    RecAjustRestaure, RecModeleLu, RecNettoyageFait, RecNettoyageEchec, RecVersionsApres,
    RecVersionDiffere, RecVersionChangee, RecVersionIllisible, RecBootloader, RecBootstrap,
    RecApplication, RecDonnees, RecCoprocesseur, RecRestauration, RecPreparation, RecDemarrage,
    RecRedemarrage, RecRedemarrage4, RecRedemarrageOk, RecNettoyage, RecIdentification, RecNonEcrit,
    RecRapportDans, RecPdfNonEcrit, RecCommandeEchouee, RecPasDeReponse, RecPasDeRedemarrage,
    RecReglages, RecFenetreFermee, RecResume, RecLVersion, RecDebut, RecFin, RecOperation,
    RecResultat, RecPort, RecPoste, RecLangue, RecNumSerie, RecModele, RecUsb, RecVersionLigne,
    RecNonLu, RecImageLigne, RecEtapeLigne, RecReussie, RecEchouee, RecAvertissement, RecEchec,
    RecEfface, RecRien, RecMarqueurs, RecAjustement, RecFichier, RecKindMaj, RecKindNettoyage,
    RecResSucces, RecResAvert, RecResInterrompu, RecResRefuse, RecResImpossible;

// The status line at the end of a run, and the question asked before a running update is stopped.
extern const MessageTable StatutFin, StatutArret, StatutNettoyage, StatutRefus, ConfirmArret;

// Why a transfer stopped or an image file could not be loaded for sending, and the lines the
// loader adds around discovery, the version reading and the window's end.
extern const MessageTable XfCommandeReception, XfPasDeC, XfBlocNonEcrit, XfBlocRefuse, XfAnnule,
    XfPortBloc, XfSansReponseBloc, XfFinNonAcquittee, XfInviteAbsente, XfInviteChargeur, XfNul,
    XfPortTexte, XfTexteAbsent, XfBlocTentatives, XfBlocDelai, XfSilence, XfFichierImage,
    XfNonOuvert, XfPasFichier, XfTailleIllisible, XfVide, XfTropGrand, XfLectureCourte;
extern const MessageTable LogTropGrand, LogNumSerieIllisible, LogModeleIllisible, LogAucunShell,
    LogPasPrepare, LogTacheImpossible, LogFermeEchange, LogFermeMaj, LogFichierImage,
    LogPopupRedemarrage, LogFermePreparation;
// The duration line: the run's estimate, then its overall progress.
extern const MessageTable DureeEstimee, Avancement, AvancementFin;

// The instrument's figures that are not whole numbers, and a model number that names no model
// (the key, the entry as it came, [the number in hexadecimal,] what is done with it).
extern const MessageTable LogPasUnNombre, LogModeleInconnu;

// Waits on the far end that reached their bound: a receiver that talks without asking for CRC
// mode, a progress output that does not end, a transfer cancelled by the instrument, and the line
// that counts what a chatty far end sent beyond what was shown and logged.
extern const MessageTable XfPasDeCDelai, XfAnnuleBloc, XfOctetsIgnores, EchProgressionSansFin;

// A serial port held by another program (the port, then the program and its process id when the
// system names them, then what to do), and the causes a run that found no instrument records.
extern const MessageTable PortOccupe, PortOccupePar, PortOccupeConseil, RecAucunConvertisseur,
    RecSansPortSerie, RecPortNonOuvert;

// An image refused by the image check although its file is there; an image whose file changed
// between the check and the erase of what it rewrites, and why (its size, its content, the file
// itself), with the line giving both digests.
extern const MessageTable ImgRefusee, RecImageChangee, RecImageTaille, RecImageContenu,
    RecImageRelue, RecImageSansVerif, RecImageEmpreintes;

// The pieces of the instrument a run touches and the states the loader knows them in; a piece's
// line of the log's summary (piece, state); the recovery of what the last run left (the pieces,
// the record), and its warning (the record, the pieces).
extern const MessageTable PceConfiguration, PceAjustement, PceCopieAjustement, PceMemoire,
    PceReglages, PceMarqueurs, PceHorloge, PceTelQuel, PceEffacementDemande, PceEfface,
    PceEnEcriture, PceEcrit, PceVerifie, PceEchoue, RecPieceLigne, RecReprise, RecRepriseAvert;
// What the end of a failed run says from the pieces: erases not confirmed, what was written, what
// the restoration had left to do, and the advice for each case; the model refused as the shell
// gave it (the model read).
extern const MessageTable RapEffaceNonConfirme, RapEcrits, RapAFaire, RapSuiteNonConfirme,
    RapSuiteEcrit, RapSuiteImpossibleEcrit, RecModele4092;

// The About box (the loader's version, the program file's date), the installation notice that
// cannot be found (the files looked for, one full path a line), and a notice or a service report
// that no viewer opened (its full path).
extern const MessageTable AProposTexte, AideIntrouvable, AideSansLecteur, RapportSansLecteur;

// Why an exchange with the shell, or a reading of what the instrument holds, did not go through
// (the command, then what was expected or seen): no port open, no prompt after the command, a
// mount error, the co-processor loader tool's menu not shown or not left, no answer, an answer
// without the awaited text, a command the shell refused.
extern const MessageTable ResAucunPort, ResInviteAbsente, ResMontage, ResMenuAbsent, ResMenuLaisse,
    ResSansReponse, ResSansChamp, ResRefusShell;

// The duration line while a run goes on: the overall figure and the time left in minutes and
// seconds (under ten minutes), in seconds (under one minute); once the run has ended, the figure
// where it stopped and how the run ended. The phase gauge's label: the phase and its percentage.
extern const MessageTable AvancementMinSec, AvancementSec, AvancementArret, JaugePhase;

// A run stopped by the operator and the ends that tell what the instrument is left with: the
// status line while the worker stops, the cause the record gives, the log line, an end where
// nothing was changed, the restart the operator is asked for next, the message box's button that
// opens the service report, and what happens once the end message is answered.
extern const MessageTable ArretEnCours, RecArretOperateur, LogArretDemande, ArretRienModifie,
    RedemarrageQuatreTouches, BoutonOuvrirRapport, FermeApresOK, RelancerProgramme;
// The USB driver's installer that the settings ask for but that is not there (its full path): the
// loader starts without it.
extern const MessageTable PiloteIntrouvable;

// The port check: no converter of the instrument, a converter without driver (its description),
// a converter refused for its identity (the device, the description), a device that does not
// exist, may not be opened (the device, then the group and the group again where one is to be
// joined), is watched by ModemManager (its process id, the device), held by another program (the
// device, then the program and its process id), or has a slow latency timer (the device, the
// milliseconds, the file that holds them); all is well (what was examined); and the line above
// the findings in the loader's messages.
extern const MessageTable DocAucunConvertisseur, DocSansPilote, DocIdentGenerique, DocIdent4092,
    DocPortAbsent, DocAccesGroupe, DocAccesSession, DocAccesRegle, DocAccesAdmin, DocModemManager,
    DocOccupePar, DocOccupe, DocLatence, DocToutVaBien, DocConstats;

// A program folder without its firmware release (the first start of an installed loader in a
// user's new folder): where the release's "version" folder goes (the program folder).
extern const MessageTable VersionAbsente;

// A release's signature as the check found it: signed by a maker key, unsigned, and each reason
// to refuse it (a signature that does not match, a key that is not the maker's, a revoked key, a
// revocation list that cannot be trusted, a manifest that cannot be read, a file not listed in
// SHA256SUMS, a file that differs from it); the headline of a refused release, and a release made
// for other models (the release's models, the instrument's model).
extern const MessageTable RelSignee, RelNonSignee, RelSignatureFausse, RelCleInconnue,
    RelCleRevoquee, RelRevocationsInvalides, RelManifesteInvalide, RelEmpreinteAbsente,
    RelEmpreinteFausse, RelRefusee, RelAutreModele;

// A release let through unsigned by the settings file's unsigned line (a maker's lab); the release
// as the record, the log's summary and the window give it (what was found: its name, the verdict,
// the key's id), the report's label for it, the step of a run that refused its release, and the
// key's id as the report labels it.
extern const MessageTable RelNonSigneeAutorisee, RelLigne, RapVersionLogiciel, RecControleVersion,
    RapCleSignature;

// The service bench (several instruments at once): the log's line for another instrument found
// (its port); the window's title, heading (how many found), buttons and the chosen row's caption
// (the instrument); a row's name (serial number, model, port), versions (the four found, what
// will be written), and steps (preparing, ready, waiting for the operator, not chosen, updated,
// ended in failure with its cause, stopping); the single confirmation (how many), no instrument
// chosen, the stop of one instrument (the instrument), the close while updates run; the summary
// (how many updated, of how many; then a line per failure: the instrument and its cause; the
// reports' folder); the record's cause for an instrument the operator did not choose; a row's
// time left (minutes; minutes and seconds; seconds); and the line that names the instrument on
// its key pop-ups (the instrument).
extern const MessageTable LogAutreInstrument, BancTitre, BancEntete, BancDemarrer, BancFermer,
    BancTrace, BancArret, BancRapport, BancSelection, BancNom, BancVersions, BancEcrit,
    BancPreparation, BancPret, BancAttenteOperateur, BancNonChoisi, BancMisAJour, BancEchoue,
    BancArretEnCours, BancConfirmer, BancAucunChoisi, BancArretDemande, BancFermerDemande,
    BancResume, BancEchecLigne, BancRapports, RecNonChoisi, BancReste, BancResteMinSec,
    BancResteSec, BancInstrument;

// The run history: the instrument's last run as the preparation finds it in the history (its
// start, kind, result and versions); a piece's versions before and after that run; a run that
// could not be stored in the history (why); the service centre's server not reached (why, how many
// runs wait); runs sent to it (how many).
extern const MessageTable HistDernierPassage, HistVersionPiece, HistNonEnregistre,
    HistServeurInjoignable, HistEnvoyes;

}  // namespace rl
