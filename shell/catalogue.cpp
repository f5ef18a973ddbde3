/*
 * Holds the texts the loader shows, logs and writes into its reports, each as a five-column
 * MessageTable with French, English and German text and two empty columns, converted from UTF-8 to
 * the loader's code page while the program starts. Msg picks a column by reading the current run's
 * language at the moment of the call, so a language change made by LangueAppli reaches every later
 * lookup. TradPanel then rewrites the main window's title, captions, LED labels, button labels and
 * tooltips from those columns. Texts that carry "%s" markers are completed by FillMarkers,
 * directly or through MsgWith, which substitutes the given values from left to right. Tables that
 * quote the support address are built by concatenation through WithSupportAddress, so the address
 * is written once in the source.
 */
#include "shell/catalogue.h"

#include <string>

#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/about.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "shell/startup.h"

namespace rl {

namespace {

// Column indices into MessageTable::text. Only these three columns get text from Table.
// LangueAppli keeps the run's language between kFrench and kGerman, and operator[] falls back to
// kEnglish.
constexpr int kFrench = 0;
constexpr int kEnglish = 1;
constexpr int kGerman = 2;
// Width of the table as Table fills it: three texts followed by two empty strings. operator[]
// accepts indices 0 to 4, so 3 and 4 are in range and return an empty string rather than the
// English text.
constexpr int kLanguages = 5;

// The texts are kept in UTF-8 here for the reader and converted once to the loader's code page.
// The Spanish and Italian columns are never chosen and stay empty.
MessageTable Table(std::string_view fr, std::string_view en, std::string_view de) {
  // Each of the three texts goes through Cp1252FromUtf8 once, when the namespace-scope table is
  // initialized; lookups never convert again. The two literal empty strings fill the fourth and
  // fifth columns, so a table built here has the same five-column layout as any other.
  return MessageTable{{Cp1252FromUtf8(fr), Cp1252FromUtf8(en), Cp1252FromUtf8(de), "", ""}};
}

// Puts the address between two fragments with no separator, so the fragments carry their own
// spacing and punctuation. For example, before "…our support department at " and after "." give
// "…our support department at <address>." The French fragment of MsgErreurUserBoot ends in " .",
// so a space appears between the address and its full stop.
std::string WithSupportAddress(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kSupportAddress) + std::string(after);
}

}  // namespace

// Any index below 0 or from kLanguages up returns the English column. For example, lang -1 or 7
// gives the English text, and lang 2 gives the German one. The returned reference points into a
// namespace-scope table and stays valid for the whole run of the program.
const std::string& MessageTable::operator[](int lang) const {
  if (lang < 0 || lang >= kLanguages) return text[kEnglish];
  return text[static_cast<std::size_t>(lang)];
}

// A const string_view built from a literal is constant-initialized. Tables whose dynamic
// initialization calls WithSupportAddress therefore see the address already set.
const std::string_view kSupportAddress = "support@ostrel.example";

// Reads the atomic language once per call, so one lookup yields one whole column. If LangueAppli
// changes the language between two lookups, texts built from several Msg calls in a row can mix
// two languages.
const std::string& Msg(const MessageTable& table) { return table[CurrentRun().langue.load()]; }

// Short messages
const MessageTable Erreur = Table("ERREUR", "ERROR", "FEHLER");
// Short labels and headings. They carry no "%s" marker, so Msg alone is enough and FillMarkers is
// not needed.
const MessageTable MsgAttention = Table("ATTENTION !", "WARNING !", "ACHTUNG !");
const MessageTable MsgOui = Table("Oui", "Yes", "Ja");
const MessageTable MsgNon = Table("Non", "No", "Nein");
// This is the label that BranchUSB, Instruc1 and Instruc4 tell the operator to press (in quotes in
// each language). Changing it means changing those texts too.
const MessageTable MsgNext = Table("Suite...", "Next...", "Weiter...");
const MessageTable MsgErreurOuvertureFichier =
    Table("Fichier introuvable.", "Cannot find file.", "Datei kann nicht gefunden werden.");
// No marker: a bare word, suited for use as a label or as a value for another text.
const MessageTable duree = Table("Durée", "Duration", "Dauer");
// Carries its own line breaks before and after, so whatever it is joined to does not need to add
// them.
const MessageTable finOp = Table("\nFIN ... \n", "\nEND ... \n", "\nENDE ...\n");
// Button label, kept short and in capitals in all three columns.
const MessageTable BoutonFin = Table("FIN", "END", "ENDE");
// The English column ("Update") is shorter than the French and German ones. Like the others, it
// carries no marker.
const MessageTable procedure =
    Table("Procédure de mise à jour", "Update", "Vorgehensweise zum Upgrade ");
// The line break in the middle splits the text over two lines wherever it is shown.
const MessageTable OpStop = Table("Transfert interrompu !\n Fermer l'application.",
                                  "Transfer interrupted !\n Close the application.",
                                  "Übertragung unterbrochen!\n Wiederholen.");
// TradPanel does not show this text alone: it appends "  v", the loader version, " Pack4 - " and
// the program file's date. For example, with the English column it gives "<title>  v<version>
// Pack4 - YYYY.MM.DD".
const MessageTable Titre =
    Table("Loader pour R.L 4093", "Loader for R.L 4093", "Loader für R.L 4093");
// The six captions Mem1 to Mem6 go, in this order, to the data, application, M16C and step 1 to 3
// rows of the main window through TradPanel.
const MessageTable Mem1 = Table("Données", "Data", "Daten");
// The same word in all three columns, so a language change leaves this caption as it is.
const MessageTable Mem2 = Table("Appli", "Appli", "Appli");
const MessageTable Mem3 = Table("Mesures", "Measure", "Messungen");
// The three step captions differ only by their digit. Steps 1 to 3 match the PANEL_STEP1 to
// PANEL_STEP3 controls that TradPanel labels.
const MessageTable Mem4 = Table("Etape 1", "Step 1", "Schritt 1");
const MessageTable Mem5 = Table("Etape 2", "Step 2", "Schritt 2");
const MessageTable Mem6 = Table("Etape 3", "Step 3", "Schritt 3");
// TradPanel sets this as the label of all six erase LEDs, one per row captioned by Mem1 to Mem6.
const MessageTable EraseF = Table("Effacement ...", "Erasing ...", "Wird gelöscht…");
// TradPanel gives the six write LEDs this label, in the same way EraseF labels the erase LEDs.
const MessageTable WriteF = Table("Ecriture ...", "Writing ...", "Wird geschrieben…");
// Label of the Upgrade button. RepairFin quotes it in quotes in each language, so the two must
// stay in agreement.
const MessageTable GoOp =
    Table("Mise à jour du R.L 4093 ...", "Upgrade of R.L 4093 ...", "Upgrade des R.L 4093 ...");
// TradPanel uses this text twice, as the Help button's label and as its tooltip.
const MessageTable Aide = Table("Aide", "Help", "Hilfe");
// Tooltip of the Exit button. The label itself comes from BoutonSortir.
const MessageTable Sortie = Table("Sortie", "Exit", "Verlassen");
// The German "About..." tooltip is the maker's own text, the same word as the exit tooltip.
const MessageTable About = Table("Au sujet de...", "About...", "Verlassen");
// Tooltip of the Nettoyage button. The English and German columns are identical.
const MessageTable Clean = Table("Clean up pour PXT", "Clean up for PXT", "Clean up for PXT");
// The labels of the window's buttons, as the messages name them ("click on 'Sortir'").
const MessageTable BoutonSortir = Table("Sortir", "Exit", "Beenden");
// Label of the Nettoyage button. RapSuiteMarqueurs quotes the same word in each language.
const MessageTable BoutonNettoyage = Table("Nettoyage", "Clean-up", "Bereinigung");
// Label of the About button. Its tooltip comes from About.
const MessageTable BoutonAPropos = Table("À propos", "About", "Info");
// File names of the installation notice, one per language, rather than display text. Renaming a
// delivered document means changing its column here. These names also go through the code-page
// conversion.
const MessageTable FichierAide =
    Table("A lire avant installation.pdf", "RL 409x- Reading before install.pdf",
          "Vor der Installation lesen.pdf");
// A single sentence with no line break, suited for a status line. attente_1 repeats it after a
// first line.
const MessageTable avert = Table("Ne pas débrancher le cordon USB.", "Do not disconnect USB cable.",
                                 "USB-Kabel nicht entfernen.");
// Starts with a space and ends with a line break, so it can follow another sentence on the same
// line.
const MessageTable suivresans = Table(" Suivre les instructions.\n", " Follow the instructions.\n",
                                      " Den Anweisungen folgen.\n");
// Each column is framed by CR LF pairs on both sides, unlike most texts here, which use "\n"
// alone.
const MessageTable deb_attente = Table("\r\nAttendre, s'il vous plait ...\r\n",
                                       "\r\nPlease wait ...\r\n", "\r\nBitte warten ...\r\n");
// Ends with a space so that a serial number can be appended directly. There is no marker to fill.
const MessageTable ValSNum =
    Table("Le numéro de série est ", "The serial number is ", "Der Seriennummer ist ");
// Also ends with a space so that the model can be appended directly.
const MessageTable ValModel = Table("Le modèle est ", "The model is ", "Das Modell ist ");
// Repeats, as a single line, the power step of BranchUSB. It starts with " - " and ends with "\n"
// like the lines of that list.
const MessageTable chargeAppli =
    Table(" - Brancher l'appareil au secteur via l'adaptateur secteur.\n",
          " - Connect the device to the power sector.\n",
          " - Schließen Sie das Gerät über das Netzteil an das Netz an\n");
// Closing heading of the update procedure. It carries no marker.
const MessageTable fin_procedure =
    Table("Fin de la procédure de mise à jour", "End of the Update", "Ende der Update");

// Long messages
const MessageTable RecoAppli = Table(
    "Il est recommandé de fermer toutes les autres applications Windows le temps de la mise à "
    "jour.",
    "It's recommended to close all the other Windows applications during the update.",
    "Es wird empfohlen während des Updates alle anderen Windows-Anwendungen zu schließen. ");
// A statement with no question and no marker. It ends with a full stop in all three columns.
const MessageTable BadOS = Table(
    "Le système d'exploitation de votre ordinateur est trop ancien pour faire fonctionner ce "
    "programme.",
    "The operating system of this computer is too old to handle an upgrade of your installation "
    "controller.",
    "Das Betriebssystem Ihres Computers ist zu alt um dieses Programm zu unterstützen.");
// Each step starts with " - " and ends with "\n". A blank line comes before the closing
// instruction, which names MsgNext's label in each language.
const MessageTable BranchUSB = Table(
    " - Brancher le cordon USB entre le PC et le R.L 4093.\n - Démarrer l'appareil en plaçant le "
    "commutateur sur la position 'Zs'. (voir photo).\n - Brancher l'appareil au secteur via "
    "l'adaptateur secteur.\n - Lorsque l'appareil est démarré appuyer sur les 4 touches "
    "simultanément (voir photo).\n - Maintenir la touche OK jusqu'au démarrage de l'appareil en "
    "'bootloader'\n\n   Cliquer sur 'Suite...' pour continuer.",
    " - Connect USB cable between PC and R.L 4093.\n - Start the device on 'Zs' position (see "
    "picture).\n - Connect the device to the power sector.\n - When the device is started press "
    "the 4 buttons together (see picture).\n - Let pressed the OK button until the device start in "
    "'bootloader' mode.\n\n   Then press 'Next...' to continue.",
    " - Schließen Sie das USB-Kabel zwischen den PC und R.L 4093 an\n - Schalten Sie das Gerät auf "
    "Position 'Zs' ein. (siehe Bild).\n - Schließen Sie das Gerät über das Netzteil an das Netz "
    "an\n - Wenn das Gerät gestartet ist, drücken Sie gleichzeitig die 4 Tasten (siehe Bild).\n - "
    "Taste OK gedrückt halten bis das Gerät in 'bootloader' startet.\n \n   Dann 'Weiter...' "
    "drücken zum Fortfahren.");
// Quotes both GoOp's label and the Exit button's label, in each language as the window shows them.
const MessageTable RepairFin = Table(
    "En fin d'opération, vérifer que l'appareil redémarre, sinon rédemarrer l'appareil.\n Pour "
    "mettre à jour, relancer l'application, \n et cliquer sur 'Mise à jour du R.L 4093...' pour "
    "continuer \n ou Cliquer sur l'icône 'Sortir' pour quitter.",
    "If the R.L 4093 restarts, 'Clean-up' has been completed successfully. If not, restart the "
    "device.\n To upgrade, run the program again,\n then click on 'Upgrade of R.L 4093...' to "
    "continue \n or click on 'Exit' icon to quit.",
    "Wenn das Gerät neustart, der Vorgang wurde mit Erfolg abgeschlossen. Wenn nicht, starten Sie "
    "das Gerät.\n 'Upgrade des R.L 4093' : Wiederholen und dann 'Upgrade des R.L 4093...' drücken "
    "zum Fortfahren \n oder dann Bild 'Beenden' drücken zum Beenden.");
// Names the other software by name in all three columns. It carries no marker.
const MessageTable IdentUSB = Table(
    "L'appareil contient un identifiant USB ne lui permettant pas de fonctionner avec le logiciel "
    "PXT / Lumagraf",
    "The instrument contains an USB identifier who not runs with PXT / Lumagraf software.",
    "Das Gerät beinhaltet ein USB-Kennzeichen das nicht mit PXT / Lumagraf funktioniert. ");
// Names the other model in parentheses. DocIdent4092 and RecModele4092 say the same thing for the
// port check and the run record.
const MessageTable Ident4092 = Table(
    "L'appareil contient un identifiant USB (R.L 4092) ne permettant pas de télécharger les "
    "firmwares",
    "The instrument contains an USB identifier (R.L 4092) who not allows to download the "
    "firmwares.",
    "Das Gerät enthält einen USB-Identifikator (R.L 4092), der es nicht erlaubt, die Firmwares "
    "herunterzuladen. ");
// Blank lines split a diagnosis from a numbered-style procedure. Each step starts on its own line
// with "- " (the German with " - ").
const MessageTable AucunCOM = Table(
    "L'application n'a pas détecté le R.L 4093.\nVérifier la connexion et suivre la "
    "procédure.\n\nProcédure :\n- Déconnecter le chargeur secteur de l'appareil,\n- Débrancher le "
    "câble USB,\n- Eteindre l'appareil,\n- Fermer l'application,\n- Démarrer l'appareil,\n- "
    "Rebrancher le câble USB,\n- Reconnecter le chargeur secteur de l'appareil,\n- Relancer "
    "l'application.",
    "The software has not detected the R.L 4093.\nVerify connection and follow the "
    "procedure.\n\nProcedure :\n- Disconnect power supply,\n- Disconnect USB cable,\n- Switch off "
    "the R.L 4093,\n- Close the application,\n- Switch on the R.L 4093,\n- Replug USB cable,\n- "
    "Replug power supply,\n- Run application.",
    "Der R.L 4093 wurde von der Anwendung nicht erkannt.\nÜberprüfen Sie den Anschluss und die "
    "Vorgehensweise.\n\nVorgehensweise :\n - Netzteil von Gerät trennen,\n - USB-Kabel "
    "entfernen,\n - Gerät ausschalten,\n - Anwendung schließen,\n - Gerät starten,\n - USB-Kabel "
    "wieder anschließen,\n - Netzteil wieder am Gerät anschließen,\n - Anwendung wieder starten.");
// Gives the four-key restart. Instruc1 is the same sequence with the OK key alone, and both end by
// naming MsgNext's label.
const MessageTable Instruc4 = Table(
    " - Laisser le commutateur sur la position 'Zs.'.\n - Appuyer sur les 4 touches simultanément "
    "(voir photo).\n - Maintenir la touche OK jusqu'au démarrage de l'appareil en 'bootloader'\n\n "
    "- Lorsque l'appareil redémarre, cliquer sur le bouton 'Suite...'.",
    "\n \n - Let the rotary switch on 'Zs' position.\n - Press the 4 buttons together (see "
    "picture).\n - Let pressed the OK button until the device start in 'bootloader' mode.\n\n - "
    "When the device restarts press 'Next...'.",
    " - Wahlschalter auf Position 'Zs' stehen lassen.\n - Drücken Sie gleichzeitig auf die 4 "
    "Tasten (siehe Bild).\n - Taste OK gedrückt halten bis das Gerät in 'bootloader' startet\n\n - "
    "Wenn das Gerät neustart, klicken Sie auf den Button 'Weiter...'");
// Gives the OK-key restart. It differs from Instruc4 only in its second step.
const MessageTable Instruc1 = Table(
    " - Laisser le commutateur sur la position 'Zs.'.\n - Appuyer sur la touche OK de "
    "l'appareil.\n - Maintenir la touche OK jusqu'au démarrage de l'appareil en 'bootloader'\n\n - "
    "Lorsque l'appareil redémarre, cliquer sur le bouton 'Suite...'.",
    " - Let the rotary switch on 'Zs' position.\n - Press the button OK on the device.\n - Let "
    "pressed the OK button until the device start in 'bootloader' mode.\n\n - When the device "
    "restarts press 'Next...'.",
    " - Wahlschalter auf Position 'Zs' stehen lassen.\n - Drücken Sie auf OK.\n - Taste OK "
    "gedrückt halten bis das Gerät in 'bootloader' startet\n\n - Wenn das Gerät neustart, klicken "
    "Sie auf den Button 'Weiter...'");
// Ends with a question, so it reads as a yes/no prompt. MsgOui and MsgNon are labels in the same
// three languages.
const MessageTable AvertUtil = Table(
    "Tous les résultats mémorisés dans l'appareil vont être définitivement effacés,\nle setup de "
    "l'appareil sera repositionné aux valeurs par défaut.\nVoulez-vous cependant lancer la mise à "
    "jour logicielle ?",
    "All results stored in the instrument will be definitivly deleted,\nthe setup will be move to "
    "default values.\nDo you want however to launch the software update ?",
    "Alle im Gerät gespeicherten Ergebnisse werden definitiv gelöscht, \ndas Geräte-Setup wird auf "
    "die Werkseinstellungen zurückgesetzt,\nMöchten Sie trotzdem das Firmware-Update starten?");
// Three lines: the outcome, the cable step, and the readiness of the instrument.
const MessageTable OpFin = Table(
    "L'opération s'est déroulée avec succès.\nDébrancher le cordon USB.\nL'appareil est prêt à "
    "fonctionner avec sa nouvelle version.",
    "Done with succes.\nDisconnect USB cable.\nThe R.L4093 is ready to run with the new version.",
    "Der Vorgang wurde mit Erfolg abgeschlossen.\nUSB-Kabel entfernen.\nDas Gerät ist nun bereit "
    "mit der neuen Firmware-Version zu arbeiten.");
// Names the instrument's SET-UP function in capitals in all three columns, as the device labels
// it.
const MessageTable MessageErreurMEMSD = Table(
    "La mémoire de mesures ne semble pas correctement configurée.\n Pour la configurer, allez dans "
    "la fonction SET-UP de l'appareil.",
    "The memory of measurement is not correctly configured.\n If you want to configure it, go to "
    "the SET-UP of the instrument.",
    "Der Messwertspeicher scheint nicht richtig konfiguriert zu sein.\n Wenn Sie ihn konfigurieren "
    "wollen in die SET-UP des Geräts gehen.");
// Ends with a line break (two in German) so that a path can follow on the next line.
const MessageTable DriverUSB =
    Table("Veuillez noter que les drivers USB sont disponibles dans le chemin suivant :\n",
          "Please note that the USB drivers are available in the following path :\n",
          "Die USB Treiber sind im folgendem Weg vorhanden :\n\n");
// Combines the waiting line with avert's sentence on a second line.
const MessageTable attente_1 =
    Table("Attendre, s'il vous plait ... \nNe pas débrancher le cordon USB. ",
          "Please wait ...  \nDo not disconnect USB cable.",
          "Bitte warten...  \nUSB-Kabel nicht entfernen.");
// Adds a third line to attente_1 to tell the operator that the device is being reset.
const MessageTable attente_fin = Table(
    "Attendre, s'il vous plait ... \n Ne pas débrancher le cordon USB.\n L'appareil est en cours "
    "de réinitialisation... ",
    "Please wait ...  \n Do not disconnect USB cable.\n The device is being reset...",
    "Bitte warten...  \n USB-Kabel nicht entfernen.\n Das Gerät wird zurückgesetzt... ");
// A plain statement with no marker, unlike PortOccupe and the Doc* texts.
const MessageTable Administrateur = Table(
    "Sous Windows-7 et suivant, vous devez exécuter le programme d'installation avec le profil "
    "Administrateur.",
    "Under Windows 7 and next, you must run the installation program with the Administrator "
    "profile. ",
    "Unter Windows 7 und höher, müssen Sie das Installationsprogramm mit dem Administrator-Profil "
    "laufen lassen.");

// Each column splices the support address between two fragments, so the address is spelled once in
// the source for all three languages.
const MessageTable MsgErreurUserBoot = Table(
    WithSupportAddress("Mise à jour impossible, merci de vous rapprocher de votre contact local "
                       "Ostrel ou de notre service ",
                       " ."),
    WithSupportAddress("Update impossible. Please get in touch with your local Ostrel contact, or "
                       "our support department at ",
                       "."),
    WithSupportAddress(
        "Die Aktualisierung kann nicht durchgeführt werden, bitte wenden Sie sich an "
        "Ihren Ostrel-Vertrieb oder an unseren Kundendienst ",
        "."));

// Reasons given after the file name when an image is refused before anything is sent.
const MessageTable ImgPasFichier =
    Table("ce n'est pas un fichier", "it is not a regular file", "es ist keine reguläre Datei");
// Like ImgPasFichier, these lowercase reasons carry no marker and are meant to follow an image
// file's name.
const MessageTable ImgVide =
    Table("le fichier est vide", "the file is empty", "die Datei ist leer");
// Covers a read that returns fewer bytes than the file holds, as opposed to ImgVide's zero-length
// file.
const MessageTable ImgIllisible =
    Table("le fichier ne peut pas être lu en entier", "the file cannot be read whole",
          "die Datei kann nicht vollständig gelesen werden");
// Separates a file that is not ELF at all from ImgElfTronque, an ELF image cut short.
const MessageTable ImgElf = Table("ce n'est pas une image ELF valide",
                                  "it is not a valid ELF image", "es ist kein gültiges ELF-Abbild");
const MessageTable ImgElfTronque = Table("l'image ELF est tronquée", "the ELF image is truncated",
                                         "das ELF-Abbild ist abgeschnitten");
// One reason covers both a malformed record and a file that ends before its records do.
const MessageTable ImgSrec = Table("un enregistrement S est invalide ou le fichier est incomplet",
                                   "an S-record is invalid or the file is incomplete",
                                   "ein S-Record ist ungültig oder die Datei ist unvollständig");
// XfNul gives the same cause with the file name and the offset.
const MessageTable ImgNul = Table("le fichier contient un octet nul", "the file holds a NUL byte",
                                  "die Datei enthält ein NUL-Byte");
// Refers to the co-processor's address range, not to a file position.
const MessageTable ImgHorsFenetre =
    Table("une adresse est hors de la mémoire du co-processeur",
          "an address lies outside the co-processor's memory",
          "eine Adresse liegt außerhalb des Speichers des Koprozessors");
// Says the file's sum differs without quoting either value.
const MessageTable ImgSomme = Table("la somme du fichier ne correspond pas à la valeur attendue",
                                    "the file's sum differs from the expected value",
                                    "die Prüfsumme der Datei weicht vom erwarteten Wert ab");
// Names the SHA256SUMS list literally in every language, as RelEmpreinteAbsente and
// RelEmpreinteFausse do.
const MessageTable ImgSha =
    Table("l'empreinte SHA-256 ne correspond pas à SHA256SUMS",
          "its SHA-256 differs from SHA256SUMS", "der SHA-256-Wert weicht von SHA256SUMS ab");
// Short enough to follow a file name directly. It carries no marker.
const MessageTable ImgShaAbsent =
    Table("absent de SHA256SUMS", "not listed in SHA256SUMS", "in SHA256SUMS nicht aufgeführt");
// Compares the copy prepared for writing with the image as delivered. RecImageChangee covers a
// file that changes after its check.
const MessageTable ImgCopie = Table("la copie à programmer diffère de l'image livrée",
                                    "the copy to be written differs from the delivered image",
                                    "die zu schreibende Kopie weicht vom gelieferten Abbild ab");
// Two sentences, the second saying that nothing will be updated. StatutRefus is the matching
// one-line status.
const MessageTable ModelInconnu = Table(
    "Le modèle de l'appareil n'a pas pu être lu ou n'est pas un R.L 4093.\nL'appareil ne sera pas "
    "mis à jour.",
    "The instrument's model could not be read or is not an R.L 4093.\nThe instrument will not be "
    "updated.",
    "Das Gerätemodell konnte nicht gelesen werden oder ist kein R.L 4093.\nDas Gerät wird nicht "
    "aktualisiert.");
// A warning, not a refusal: it says the bootloader was left as it was.
const MessageTable BootNonVerifie = Table(
    "Attention : la version du bootloader n'a pas pu être lue ; le bootloader n'a été ni vérifié "
    "ni reprogrammé.",
    "Warning: the bootloader version could not be read; the bootloader was neither checked nor "
    "rewritten.",
    "Achtung: Die Bootloader-Version konnte nicht gelesen werden; der Bootloader wurde weder "
    "geprüft noch neu geschrieben.");

// The status line once a run has ended: the blinking "do not disconnect" warning is over.
const MessageTable StatutFin =
    Table("Mise à jour terminée.", "Update completed.", "Aktualisierung abgeschlossen.");
// The status-line counterparts of StatutFin for an interrupted run, a finished Nettoyage, and a
// refused instrument.
const MessageTable StatutArret =
    Table("Mise à jour interrompue.", "Update interrupted.", "Aktualisierung abgebrochen.");
// Status line after a Nettoyage run. RapSuiteNettoyage gives the next steps.
const MessageTable StatutNettoyage =
    Table("Nettoyage terminé.", "Clean-up completed.", "Bereinigung abgeschlossen.");
// Uses a colon in every column, with French spacing before it.
const MessageTable StatutRefus =
    Table("Appareil refusé : rien n'a été modifié.", "Instrument refused: nothing was changed.",
          "Gerät abgelehnt: nichts wurde geändert.");
// Asked when the window is closed (or Exit pressed) while an update runs.
const MessageTable ConfirmArret = Table(
    "Une mise à jour est en cours.\nL'arrêter maintenant laisse l'appareil sans micrologiciel "
    "complet.\n\nArrêter la mise à jour ?",
    "An update is running.\nStopping it now leaves the instrument without a complete "
    "firmware.\n\nStop the update?",
    "Eine Aktualisierung läuft.\nWird sie jetzt abgebrochen, bleibt das Gerät ohne vollständige "
    "Firmware.\n\nAktualisierung abbrechen?");

// Control callback of the language radios and flags. It acts on the commit event only and returns
// 0 in every case.
int LangueAppli(int panel, int control, int event, void* /*callbackData*/, int /*eventData1*/,
                int /*eventData2*/) {
  // The context is fetched before the event test, but nothing is read or written through it for
  // events other than commit.
  RunContext& run = CurrentRun();
  // For any event other than commit it returns at once, leaving the radios and the language as
  // they were.
  if (event != EVENT_COMMIT) return 0;
  // All three radios are cleared first, so that after the single SetCtrlVal below exactly one is
  // set, whether the click came from a radio or from a flag.
  SetCtrlVal(panel, PANEL_LANG_FR, 0);
  SetCtrlVal(panel, PANEL_LANG_EN, 0);
  SetCtrlVal(panel, PANEL_LANG_DE, 0);
  // Each language has two controls, its radio and its flag, and both lead to the same column.
  switch (control) {
    case PANEL_LANG_FR:
    case PANEL_FLAG_FR:
      run.langue = kFrench;
      break;
    case PANEL_LANG_EN:
    case PANEL_FLAG_EN:
      run.langue = kEnglish;
      break;
    case PANEL_LANG_DE:
    case PANEL_FLAG_DE:
      run.langue = kGerman;
      break;
    // Any other control leaves the language as it was. The range check below still applies to it.
    default:
      break;
  }
  // Only the three offered languages may index the tables; anything else is the default.
  if (run.langue < kFrench || run.langue > kGerman) run.langue = kEnglish;
  // Indexed by the language after the range check, so the index is 0, 1 or 2. For example, a click
  // on PANEL_FLAG_DE gives 2 and sets PANEL_LANG_DE.
  const int radio[] = {PANEL_LANG_FR, PANEL_LANG_EN, PANEL_LANG_DE};
  // The atomic is read once for the index. The same value was just written or checked above,
  // unless another thread changed it in between.
  SetCtrlVal(panel, radio[run.langue.load()], 1);
  // Relabels the window in the chosen language. Texts shown later follow through Msg, which reads
  // the same language.
  TradPanel();
  // The return value is the same for every control and event.
  return 0;
}

// Sets every language-dependent text of the main window from the current column. It only writes
// values, so calling it again with the same language gives the same texts.
void TradPanel() {
  RunContext& run = CurrentRun();
  // The panel handle is read once, and every control below is addressed on that panel.
  const int panel = run.panel1.load();

  // The same version figure and date as the About box: the loader's own version, and the
  // program file's date (never today's).
  const std::string title =
      Msg(Titre) + "  v" + LoaderVersionText() + " Pack4 - " + ProgramDateText(run);
  // Example: the English column gives "<title>  v<version> Pack4 - YYYY.MM.DD", and "----.--.--"
  // takes the place of the date when ProgramDateText cannot read it.
  SetPanelAttribute(panel, ATTR_TITLE, title);

  // Captions Mem1 to Mem6 go to the six rows in the order data, application, M16C, step 1, step 2,
  // step 3.
  SetCtrlVal(panel, PANEL_DATA_CAPTION, Msg(Mem1));
  SetCtrlVal(panel, PANEL_APPLI_CAPTION, Msg(Mem2));
  SetCtrlVal(panel, PANEL_M16C_CAPTION, Msg(Mem3));
  SetCtrlVal(panel, PANEL_STEP1_CAPTION, Msg(Mem4));
  SetCtrlVal(panel, PANEL_STEP2_CAPTION, Msg(Mem5));
  SetCtrlVal(panel, PANEL_STEP3_CAPTION, Msg(Mem6));

  // The six erase LEDs share one label. The list names them by control, so a new row needs its LED
  // added here as well.
  for (int led : {PANEL_STEP1_ERASE, PANEL_STEP2_ERASE, PANEL_STEP3_ERASE, PANEL_APPLI_ERASE,
                  PANEL_DATA_ERASE, PANEL_M16C_ERASE})
    SetCtrlAttribute(panel, led, ATTR_LABEL_TEXT, Msg(EraseF));
  // The write LEDs are listed in the same order as the erase LEDs above, and share WriteF's label.
  for (int led : {PANEL_STEP1_WRITE, PANEL_STEP2_WRITE, PANEL_STEP3_WRITE, PANEL_APPLI_WRITE,
                  PANEL_DATA_WRITE, PANEL_M16C_WRITE})
    SetCtrlAttribute(panel, led, ATTR_LABEL_TEXT, Msg(WriteF));

  // Label texts of the five buttons. GoOp and BoutonSortir are also quoted inside RepairFin.
  SetCtrlAttribute(panel, PANEL_UPGRADE, ATTR_LABEL_TEXT, Msg(GoOp));
  SetCtrlAttribute(panel, PANEL_CLEANUP, ATTR_LABEL_TEXT, Msg(BoutonNettoyage));
  SetCtrlAttribute(panel, PANEL_EXIT, ATTR_LABEL_TEXT, Msg(BoutonSortir));
  SetCtrlAttribute(panel, PANEL_ABOUT, ATTR_LABEL_TEXT, Msg(BoutonAPropos));
  SetCtrlAttribute(panel, PANEL_HELP, ATTR_LABEL_TEXT, Msg(Aide));

  // Tooltips. Help's tooltip repeats its label, while Exit, About and Nettoyage take their
  // tooltips from separate tables.
  SetCtrlToolTipAttribute(panel, PANEL_HELP, Msg(Aide));
  SetCtrlToolTipAttribute(panel, PANEL_EXIT, Msg(Sortie));
  // The About table's German column is the same word as the Exit tooltip's, so in German both
  // tooltips read alike.
  SetCtrlToolTipAttribute(panel, PANEL_ABOUT, Msg(About));
  SetCtrlToolTipAttribute(panel, PANEL_CLEANUP, Msg(Clean));
  // BoutonRapport and AideRapport are defined further down. They can be used here only because
  // they are declared before this point.
  SetCtrlAttribute(panel, PANEL_REPORT, ATTR_LABEL_TEXT, Msg(BoutonRapport));
  SetCtrlToolTipAttribute(panel, PANEL_REPORT, Msg(AideRapport));
}

// The service report of a run: the main window's Report button, the report's headings, labels and
// verdicts, and what to do next after each outcome.
const MessageTable BoutonRapport = Table("Rapport", "Report", "Bericht");
// Tooltip of the Report button, set by TradPanel alongside BoutonRapport's label.
const MessageTable AideRapport =
    Table("Ouvrir le rapport de la dernière opération", "Open the report of the last run",
          "Bericht des letzten Vorgangs öffnen");
// Heading of the service report. The texts from here to RapVersionLoader are the report's labels
// and paragraphs.
const MessageTable RapTitre =
    Table("Rapport d'intervention R.L 4093", "R.L 4093 service report", "Servicebericht R.L 4093");
// Name of the operation kind in the report. RecKindMaj is its lowercase run-record counterpart.
const MessageTable RapMiseAJour = Table("Mise à jour", "Update", "Aktualisierung");
// The five verdicts are success, success with warnings, aborted, refused and impossible.
// RecResSucces to RecResImpossible are their lowercase counterparts in the run record.
const MessageTable RapSucces = Table("Opération réussie", "Success", "Erfolgreich");
const MessageTable RapSuccesAvert = Table("Opération réussie avec avertissements",
                                          "Success with warnings", "Erfolgreich mit Warnungen");
const MessageTable RapInterrompu = Table("Opération interrompue", "Aborted", "Abgebrochen");
const MessageTable RapRefuse = Table("Opération refusée", "Refused", "Abgelehnt");
const MessageTable RapImpossible = Table("Opération impossible", "Impossible", "Nicht möglich");
// Section heading followed by the instrument's identity fields.
const MessageTable RapAppareil = Table("Appareil", "Instrument", "Gerät");
const MessageTable RapNumSerie = Table("Numéro de série", "Serial number", "Seriennummer");
const MessageTable RapModele = Table("Modèle", "Model", "Modell");
// Label for the converter's USB description, shown beside the serial number and the model.
const MessageTable RapUsb = Table("Description USB", "USB description", "USB-Beschreibung");
// Versions section: RapLogiciel names the row, and RapAvant and RapApres head the two columns.
const MessageTable RapVersions = Table("Versions", "Versions", "Versionen");
const MessageTable RapLogiciel = Table("Micrologiciel", "Firmware", "Firmware");
const MessageTable RapAvant = Table("Avant", "Before", "Vorher");
const MessageTable RapApres = Table("Après", "After", "Nachher");
// Images section: file, size and written columns. RapAucuneImage stands in for an empty list.
const MessageTable RapImages =
    Table("Images du micrologiciel", "Firmware images", "Firmware-Abbilder");
const MessageTable RapFichier = Table("Fichier", "File", "Datei");
// The unit is given in the heading, so the size cells hold plain numbers.
const MessageTable RapTaille = Table("Taille (octets)", "Size (bytes)", "Größe (Bytes)");
const MessageTable RapEcrite = Table("Écrite", "Written", "Geschrieben");
// Shown when no image was kept for the run, instead of an empty table.
const MessageTable RapAucuneImage =
    Table("Aucune image n'a été retenue.", "No image was taken.", "Kein Abbild wurde verwendet.");
// Steps section: step, start time and result. RapAucuneEtape stands in for an empty list.
const MessageTable RapEtapes = Table("Étapes", "Steps", "Schritte");
const MessageTable RapEtape = Table("Étape", "Step", "Schritt");
const MessageTable RapDebut = Table("Début", "Started", "Beginn");
const MessageTable RapResultat = Table("Résultat", "Result", "Ergebnis");
// Shown when no step was started, instead of an empty table.
const MessageTable RapAucuneEtape =
    Table("Aucune étape n'a commencé.", "No step was started.", "Kein Schritt wurde begonnen.");
// RapAucun fills the warnings section when it has no entry.
const MessageTable RapAvertissements = Table("Avertissements", "Warnings", "Warnungen");
const MessageTable RapAucun = Table("Aucun.", "None.", "Keine.");
// Heading of the failure part, followed by RapCause for its reason.
const MessageTable RapEchec = Table("Échec", "Failure", "Fehler");
const MessageTable RapCause = Table("Cause", "Cause", "Ursache");
// Marks firmware parts that were erased but not written again. RapSuiteEfface gives the matching
// next steps.
const MessageTable RapEfface =
    Table("Effacé, non réécrit", "Erased, not rewritten", "Gelöscht, nicht neu geschrieben");
// A full sentence. RapSuiteMarqueurs gives the matching step, which is to run the Nettoyage
// operation.
const MessageTable RapMarqueurs =
    Table("Des fichiers marqueurs de la mise à jour peuvent rester dans l'appareil.",
          "Marker files of the update may remain on the instrument.",
          "Markierungsdateien der Aktualisierung können im Gerät verblieben sein.");
// Label of the adjustment-file line. Its states are given by Pce* texts such as PceAjustement.
const MessageTable RapAjustement =
    Table("Fichier d'ajustement", "Adjustment file", "Abgleichdatei");
// Heading of the next-steps paragraph, filled by one of the RapSuite* texts.
const MessageTable RapSuite = Table("Que faire maintenant", "What to do next", "Wie es weitergeht");
// The success paragraph. It is the only one of the next-steps texts for run outcomes that does not
// give the support address.
const MessageTable RapSuiteSucces = Table(
    "Débrancher le cordon USB. L'appareil est prêt à fonctionner avec sa nouvelle version. "
    "Conserver ce rapport avec le dossier de l'appareil.",
    "Disconnect the USB cable. The instrument is ready to run with its new version. Keep this "
    "report with the instrument's records.",
    "USB-Kabel entfernen. Das Gerät ist mit seiner neuen Version betriebsbereit. Diesen Bericht "
    "bei den Unterlagen des Geräts aufbewahren.");
// The fragments supply the parentheses around the address, "(" at the end of the first and ")" at
// the start of the second. The same layout is used by the RapSuite* texts below.
const MessageTable RapSuiteAvert = Table(
    WithSupportAddress("L'appareil fonctionne avec sa nouvelle version. Lire les avertissements "
                       "ci-dessus ; si l'un d'eux concerne l'appareil, contacter le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("The instrument runs its new version. Read the warnings above; if one of "
                       "them concerns the instrument, contact support (",
                       ") and send this report."),
    WithSupportAddress("Das Gerät läuft mit seiner neuen Version. Die Warnungen oben lesen; "
                       "betrifft eine davon das Gerät, den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// For firmware erased but not written again. It asks for a fresh update first, and support only if
// that fails.
const MessageTable RapSuiteEfface = Table(
    WithSupportAddress("Des parties du micrologiciel ont été effacées sans être réécrites : "
                       "l'appareil ne peut pas fonctionner ainsi. Laisser l'appareil branché et "
                       "relancer la mise à jour. Si elle échoue encore, contacter le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("Parts of the firmware were erased and not rewritten: the instrument "
                       "cannot run like this. Leave the instrument connected and restart the "
                       "update. If it fails again, contact support (",
                       ") and send this report."),
    WithSupportAddress("Teile der Firmware wurden gelöscht und nicht neu geschrieben: So kann das "
                       "Gerät nicht arbeiten. Das Gerät angeschlossen lassen und die "
                       "Aktualisierung neu starten. Schlägt sie wieder fehl, den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// For a run that stopped before any erase. It says the previous versions remain and names the
// cable and the power supply.
const MessageTable RapSuiteInterrompu = Table(
    WithSupportAddress("Rien n'a été effacé : l'appareil garde ses versions précédentes. Vérifier "
                       "le cordon USB et l'alimentation, puis relancer la mise à jour. Si l'échec "
                       "se répète, contacter le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("Nothing was erased: the instrument keeps its previous versions. Check the "
                       "USB cable and the power supply, then restart the update. If it fails "
                       "again, contact support (",
                       ") and send this report."),
    WithSupportAddress("Es wurde nichts gelöscht: Das Gerät behält seine bisherigen Versionen. "
                       "USB-Kabel und Stromversorgung prüfen und die Aktualisierung neu starten. "
                       "Schlägt sie wieder fehl, den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// For a refusal. It points back to the cause printed above it in the report.
const MessageTable RapSuiteRefus = Table(
    WithSupportAddress("L'appareil n'a pas été modifié. La cause ci-dessus dit pourquoi il a été "
                       "refusé : la corriger (appareil, images livrées), puis relancer. En cas de "
                       "doute, contacter le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("The instrument was not changed. The cause above says why it was refused: "
                       "put it right (instrument, delivered images), then start again. When in "
                       "doubt, contact support (",
                       ") and send this report."),
    WithSupportAddress("Das Gerät wurde nicht verändert. Die Ursache oben nennt den Grund der "
                       "Ablehnung: diesen beheben (Gerät, gelieferte Abbilder) und neu starten. "
                       "Im Zweifel den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// For an instrument this loader cannot update. It names the local contact as well as support.
const MessageTable RapSuiteImpossible = Table(
    WithSupportAddress("Cet appareil ne peut pas être mis à jour par ce loader. Contacter votre "
                       "contact local Ostrel ou le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("This loader cannot update this instrument. Contact your local Ostrel "
                       "contact or support (",
                       ") and send this report."),
    WithSupportAddress("Dieses Gerät kann mit diesem Loader nicht aktualisiert werden. Ihren "
                       "Ostrel-Vertrieb oder den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// For a finished Nettoyage run, so it gives no address.
const MessageTable RapSuiteNettoyage =
    Table("Le nettoyage est terminé. Vérifier que l'appareil redémarre ; sinon, le redémarrer.",
          "The clean-up is done. Check that the instrument restarts; if not, restart it.",
          "Die Bereinigung ist abgeschlossen. Prüfen, ob das Gerät neu startet; wenn nicht, es neu "
          "starten.");
// For a failed Nettoyage run. It asks for a restart and a second attempt before support.
const MessageTable RapSuiteNettoyageEchec = Table(
    WithSupportAddress("Le nettoyage n'a pas abouti. Redémarrer l'appareil et relancer le "
                       "nettoyage. Si l'échec se répète, contacter le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("The clean-up did not complete. Restart the instrument and run the "
                       "clean-up again. If it fails again, contact support (",
                       ") and send this report."),
    WithSupportAddress("Die Bereinigung wurde nicht abgeschlossen. Das Gerät neu starten und die "
                       "Bereinigung wiederholen. Schlägt sie wieder fehl, den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// The button is named as the window labels it in each language.
const MessageTable RapSuiteMarqueurs = Table(
    "Si l'appareil ne redémarre pas normalement, lancer « Nettoyage » pour retirer les fichiers "
    "marqueurs.",
    "If the instrument does not start normally, run \"Clean-up\" to remove the marker files.",
    "Startet das Gerät nicht normal, \"Bereinigung\" ausführen, um die Markierungsdateien zu "
    "entfernen.");
// Labels of the report's header fields: operation, end time, computer, serial port and loader
// version.
const MessageTable RapOperation = Table("Opération", "Operation", "Vorgang");
const MessageTable RapFin = Table("Fin", "Ended", "Ende");
const MessageTable RapPoste = Table("Poste", "Computer", "Rechner");
const MessageTable RapPort = Table("Port série", "Serial port", "Serielle Schnittstelle");
// Label of the loader version field. RecLVersion is the run-record line with a marker.
const MessageTable RapVersionLoader =
    Table("Version du loader", "Loader version", "Loader-Version");

// The run record: the lines the update adds to the dated log, the causes and warnings a run's
// record gives, and the summary block that ends each run's part of the log.
std::string MsgWith(const MessageTable& table, std::initializer_list<std::string_view> values) {
  // The span views the initializer_list's array, which lives until the end of the full expression
  // that calls MsgWith. The span therefore stays valid while FillMarkers runs. The count of used
  // values is not asked for here.
  return FillMarkers(Msg(table), std::span<const std::string_view>(values.begin(), values.size()));
}

// Replaces each "%s" in text, from left to right, with the next value. A '%' followed by anything
// else is copied as it is. Example: "block %s refused %s times" with {"7", "3"} gives "block 7
// refused 3 times". With {"7"} alone it gives "block 7 refused %s times", because markers are left
// as they are once the values run out.
std::string FillMarkers(std::string_view text, std::span<const std::string_view> values,
                        std::size_t* used) {
  // Built character by character. The text is not changed, and it may be any string_view,
  // including an empty one, which gives an empty result.
  std::string out;
  // Walks the values in order, so a value needed twice, such as the group in DocAccesGroupe, must
  // be passed twice.
  auto value = values.begin();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The i + 1 test keeps a '%' at the very end of text from reading past it. Example: in
    // "Overall: %s % – …" the second '%' is followed by a space and is copied as it stands.
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's' && value != values.end()) {
      // The value goes to out, never back into text, so a "%s" inside a value is not replaced.
      out += *value++;
      // Skips the 's' of the marker just replaced.
      ++i;
    } else {
      // Characters outside markers, and markers left once the values run out, are copied one by
      // one.
      out += text[i];
    }
  }
  // Reports how many values were consumed. For example, two markers with three values give 2, and
  // a text with no marker gives 0. Values beyond that count are ignored. A null pointer means no
  // count is wanted.
  if (used != nullptr) *used = static_cast<std::size_t>(value - values.begin());
  return out;
}

// Name of the full update for the run record. RecApresBoot2 and RecApresBoot3 each start with ", "
// so they can be appended to it.
const MessageTable RecMaj =
    Table("Mise à jour de l'application, de l'image de données et du co-processeur",
          "Update of the application, the data image and the co-processor",
          "Aktualisierung der Anwendung, des Datenabbilds und des Koprozessors");
// A suffix rather than a sentence. The step count appears in its text, and RecApresBoot3 is the
// three-step variant.
const MessageTable RecApresBoot2 =
    Table(", après le bootloader (deux étapes)", ", after the bootloader (two steps)",
          ", nach dem Bootloader (zwei Schritte)");
const MessageTable RecApresBoot3 =
    Table(", après le bootloader (trois étapes)", ", after the bootloader (three steps)",
          ", nach dem Bootloader (drei Schritte)");
// Two markers in every language: the image first, then the path.
const MessageTable RecCheminTropLong =
    Table("Le chemin de l'image %s est plus long que le loader ne l'accepte : %s",
          "The path of the image %s is longer than the loader accepts: %s",
          "Der Pfad des Abbilds %s ist länger, als der Loader zulässt: %s");
// One marker, the link status, in parentheses at the end.
const MessageTable RecLiaisonEffacement =
    Table("La liaison série a échoué pendant l'attente de la fin de l'effacement (état %s).",
          "The serial link failed while waiting for the end of the erase (status %s).",
          "Die serielle Verbindung ist beim Warten auf das Ende des Löschens ausgefallen (Status "
          "%s).");
// The marker takes the number of minutes. The French and English put "ok" in quotes.
const MessageTable RecEffacementSansOk =
    Table("L'appareil n'a pas signalé la fin de l'effacement (« ok ») en %s minutes.",
          "The instrument did not report the end of the erase (\"ok\") within %s minutes.",
          "Das Gerät hat das Ende des Löschens („ok“) nicht innerhalb von %s Minuten gemeldet.");
// A long warning that tells the operator which command copies the file back. RecAjustRestaure is
// the outcome when the copy was made.
const MessageTable RecAjustNonRestaure = Table(
    "ATTENTION : la partition de configuration /etc a été recréée et le fichier d'ajustement "
    ".adjust n'y a PAS été recopié. Le fichier est toujours dans l'appareil, dans /mnt/.adjust "
    "(partition /dev/hd/hdc) ; le copier dans /etc (cp /mnt/.adjust /etc) avant d'utiliser "
    "l'appareil pour des mesures.",
    "WARNING: the configuration partition /etc was re-created and the adjustment file .adjust "
    "has NOT been copied back into it. The file is still on the instrument in /mnt/.adjust "
    "(partition /dev/hd/hdc); copy it to /etc (cp /mnt/.adjust /etc) before the instrument is "
    "used for measurements.",
    "ACHTUNG: Die Konfigurationspartition /etc wurde neu angelegt und die Abgleichdatei .adjust "
    "wurde NICHT dorthin zurückkopiert. Die Datei ist noch im Gerät unter /mnt/.adjust (Partition "
    "/dev/hd/hdc); kopieren Sie sie nach /etc (cp /mnt/.adjust /etc), bevor das Gerät für "
    "Messungen verwendet wird.");
// No marker. It states the stop and its cause in one sentence.
const MessageTable RecPortFerme =
    Table("La mise à jour a été arrêtée : le port a été fermé pendant son déroulement.",
          "The update was stopped: the port was closed while it ran.",
          "Das Update wurde angehalten: Der Port wurde während des Laufs geschlossen.");
// Names the file literally in all three columns.
const MessageTable RecKeyCfg =
    Table("/etc/key.cfg n'a pas pu être supprimé.", "/etc/key.cfg could not be removed.",
          "/etc/key.cfg konnte nicht entfernt werden.");
// The marker takes the shell's answer, or a cause, after the colon.
const MessageTable RecEffacementSansReponse =
    Table("La commande d'effacement n'a pas reçu de réponse correcte du shell : %s",
          "The erase command got no proper answer from the shell: %s",
          "Der Löschbefehl erhielt keine korrekte Antwort der Shell: %s");
// The marker follows the colon, and the expected word is quoted in the text.
const MessageTable RecEffacementNonDemarre =
    Table("L'appareil n'a pas commencé l'effacement (pas de « erase device ») : %s",
          "The instrument did not start the erase (no \"erase device\"): %s",
          "Das Gerät hat das Löschen nicht begonnen (kein „erase device“): %s");
// Three markers in order: image, cause, and the sender's result.
const MessageTable RecImageNonEcrite =
    Table("L'image %s n'a pas été écrite : %s (résultat de l'émetteur %s).",
          "The image %s was not written: %s (sender result %s).",
          "Das Abbild %s wurde nicht geschrieben: %s (Ergebnis des Senders %s).");
// The co-processor messages RecM16Liaison to RecM16Image cover link loss, watchdog, an unerased
// block, a failed check, a missing prompt and an unwritten image.
const MessageTable RecM16Liaison =
    Table("La liaison série a échoué pendant le travail du chargeur du co-processeur.",
          "The serial link failed while the co-processor loader was working.",
          "Die serielle Verbindung ist während der Arbeit des Koprozessor-Laders ausgefallen.");
const MessageTable RecM16Chien =
    Table("Le chargeur du co-processeur n'a pas répondu à temps (watchdog).",
          "The co-processor loader did not answer in time (watchdog).",
          "Der Koprozessor-Lader hat nicht rechtzeitig geantwortet (Watchdog).");
// One marker, the block number, in the same place in all three columns.
const MessageTable RecM16Bloc = Table("Le bloc %s du co-processeur n'a pas été effacé.",
                                      "Block %s of the co-processor was not erased.",
                                      "Block %s des Koprozessors wurde nicht gelöscht.");
const MessageTable RecM16Verif =
    Table("La vérification du chargeur du co-processeur n'a pas réussi.",
          "The co-processor loader's check did not pass.",
          "Die Prüfung durch den Koprozessor-Lader ist fehlgeschlagen.");
// Names the missing shell prompt as the reason the tool could not be checked.
const MessageTable RecM16Outil = Table(
    "L'outil de chargement du co-processeur n'a pas pu être vérifié (pas d'invite du shell).",
    "The co-processor loader tool could not be checked (no shell prompt).",
    "Das Ladewerkzeug des Koprozessors konnte nicht geprüft werden (keine Eingabeaufforderung).");
// Two markers: the cause, then the sender's result.
const MessageTable RecM16Image =
    Table("L'image du co-processeur n'a pas été écrite : %s (résultat de l'émetteur %s).",
          "The co-processor image was not written: %s (sender result %s).",
          "Das Koprozessor-Abbild wurde nicht geschrieben: %s (Ergebnis des Senders %s).");
// Names the command "prod" literally in quotes.
const MessageTable RecProd =
    Table("L'invite du shell n'est pas revenue après « prod ».",
          "The shell prompt did not come back after \"prod\".",
          "Die Eingabeaufforderung der Shell kam nach „prod“ nicht zurück.");
// The OK-key counterpart of RecQuatreTouches. Both say that two restarts were tried.
const MessageTable RecToucheOk =
    Table("L'appareil n'est pas revenu après deux redémarrages avec la touche OK.",
          "The instrument did not come back after two restarts with the OK key.",
          "Das Gerät kam nach zwei Neustarts mit der OK-Taste nicht zurück.");
const MessageTable RecQuatreTouches =
    Table("L'appareil n'est pas revenu après deux redémarrages avec les quatre touches.",
          "The instrument did not come back after two restarts with the four keys.",
          "Das Gerät kam nach zwei Neustarts mit den vier Tasten nicht zurück.");
// The marker takes a figure in kilobytes. The unit is written in the text.
const MessageTable RecMemoire =
    Table("Mémoire de mesures : %s Ko", "Measurement memory: %s KB", "Messwertspeicher: %s KB");
// The marker takes the last known figure, which this line says is kept. The command "df /mem" is
// quoted literally.
const MessageTable RecMemoireIllisible = Table(
    "La taille de la mémoire de mesures n'a pas pu être lue dans la réponse à « df /mem » ; la "
    "dernière valeur connue (%s) est conservée.",
    "The size of the measurement memory could not be read from the answer to \"df /mem\"; the "
    "last known figure (%s) is kept.",
    "Die Größe des Messwertspeichers konnte nicht aus der Antwort auf „df /mem“ gelesen werden; "
    "der letzte bekannte Wert (%s) bleibt.");
// Explains why /etc is left as it is when /mnt holds no .adjust file.
const MessageTable RecMntSansAjust = Table(
    "/mnt ne contient pas de fichier d'ajustement .adjust : /etc n'est pas recréé, afin que "
    "l'appareil garde le fichier d'ajustement qu'il a dans /etc.",
    "/mnt holds no adjustment file .adjust: /etc is not re-created, so that the instrument "
    "keeps the adjustment file it has in /etc.",
    "/mnt enthält keine Abgleichdatei .adjust: /etc wird nicht neu angelegt, damit das Gerät die "
    "Abgleichdatei in /etc behält.");
// The counterpart of RecMntSansAjust when /mnt does hold the file.
const MessageTable RecRecreeEtc =
    Table("Recréation de /etc ; le fichier d'ajustement est restauré depuis /mnt/.adjust.",
          "Re-creating /etc; the adjustment file is restored from /mnt/.adjust.",
          "/etc wird neu angelegt; die Abgleichdatei wird aus /mnt/.adjust wiederhergestellt.");
// Names both files that are expected in /etc after the copy.
const MessageTable RecListeEtc =
    Table("La liste de /etc ne montre pas .adjust et .oldadj après la copie.",
          "The listing of /etc does not show .adjust and .oldadj after the copy.",
          "Die Auflistung von /etc zeigt .adjust und .oldadj nach dem Kopieren nicht.");
// The success counterpart of RecListeEtc.
const MessageTable RecAjustRestaure =
    Table("Le fichier d'ajustement .adjust et sa copie .oldadj sont dans /etc.",
          "The adjustment file .adjust and its copy .oldadj are in /etc.",
          "Die Abgleichdatei .adjust und ihre Kopie .oldadj sind in /etc.");
// The marker takes the model as read, with 0 meaning that none could be read, as the text itself
// says.
const MessageTable RecModeleLu =
    Table("modèle lu : %s (0 : aucun n'a pu être lu)", "model read: %s (0: none could be read)",
          "gelesenes Modell: %s (0: keines lesbar)");
// Outcomes of a Nettoyage run, success and failure, each a full sentence with no marker.
const MessageTable RecNettoyageFait =
    Table("Nettoyage : terminé, les fichiers marqueurs ont été supprimés.",
          "Clean-up: done, the marker files were removed.",
          "Bereinigung: abgeschlossen, die Markierungsdateien wurden entfernt.");
const MessageTable RecNettoyageEchec =
    Table("Nettoyage : échec, un fichier marqueur n'a pas pu être supprimé.",
          "Clean-up: failed, a marker file could not be removed.",
          "Bereinigung: fehlgeschlagen, eine Markierungsdatei konnte nicht entfernt werden.");
// Heading for the re-read of the versions once the update has written its images.
const MessageTable RecVersionsApres =
    Table("Lecture des versions après la mise à jour", "Reading the versions after the update",
          "Lesen der Versionen nach dem Update");
// Four markers in order: piece, version read, version expected, and a reason in parentheses. Piece
// names come from RecBootloader to RecCoprocesseur.
const MessageTable RecVersionDiffere =
    Table("%s : version %s lue après la mise à jour, %s attendue (%s).",
          "%s: version %s read after the update, %s expected (%s).",
          "%s: Version %s nach dem Update gelesen, %s erwartet (%s).");
// Three markers: piece, version read after, version read before.
const MessageTable RecVersionChangee =
    Table("%s : version %s lue après la mise à jour, %s lue avant.",
          "%s: version %s read after the update, %s read before.",
          "%s: Version %s nach dem Update gelesen, %s vorher gelesen.");
// One marker for the piece whose version was not read.
const MessageTable RecVersionIllisible =
    Table("%s : la version n'a pas pu être lue après la mise à jour.",
          "%s: the version could not be read after the update.",
          "%s: Die Version konnte nach dem Update nicht gelesen werden.");
// Piece and step names with no marker, in the same case as a heading. They are suited to fill the
// first marker of the version lines or the step number of RecEtapeLigne.
const MessageTable RecBootloader = Table("Bootloader", "Bootloader", "Bootloader");
const MessageTable RecBootstrap = Table("Bootstrap", "Bootstrap", "Bootstrap");
const MessageTable RecApplication = Table("Application", "Application", "Anwendung");
const MessageTable RecDonnees = Table("Données", "Data image", "Datenabbild");
const MessageTable RecCoprocesseur = Table("Co-processeur", "Co-processor", "Koprozessor");
const MessageTable RecRestauration = Table("Restauration", "Restoration", "Wiederherstellung");
const MessageTable RecPreparation = Table("Préparation", "Preparation", "Vorbereitung");
const MessageTable RecDemarrage = Table("Démarrage", "Start", "Start");
const MessageTable RecRedemarrage = Table("Redémarrage", "Restart", "Neustart");
// Restart steps named by the keys held. These pair with RecQuatreTouches and RecToucheOk.
const MessageTable RecRedemarrage4 =
    Table("Redémarrage (quatre touches)", "Reboot (four keys)", "Neustart (vier Tasten)");
const MessageTable RecRedemarrageOk =
    Table("Redémarrage (touche OK)", "Reboot (OK key)", "Neustart (OK-Taste)");
const MessageTable RecNettoyage = Table("Nettoyage", "Clean-up", "Bereinigung");
// The same word in French and English, and a different one in German.
const MessageTable RecIdentification = Table("Identification", "Identification", "Erkennung");
// Two markers: cause, then detail in parentheses.
const MessageTable RecNonEcrit =
    Table("Le compte rendu de l'opération n'a pas pu être écrit : %s (%s).",
          "The run record could not be written: %s (%s).",
          "Der Betriebsbericht konnte nicht geschrieben werden: %s (%s).");
// One marker, the report's path, after the colon.
const MessageTable RecRapportDans =
    Table("Le rapport d'intervention est dans : %s", "The service report is in: %s",
          "Der Servicebericht befindet sich in: %s");
// Two markers: the report's name, then the cause.
const MessageTable RecPdfNonEcrit =
    Table("Le rapport d'intervention %s n'a pas pu être écrit : %s",
          "The service report %s could not be written: %s",
          "Der Servicebericht %s konnte nicht geschrieben werden: %s");
// The marker takes the failed command, which is set in the language's own quotation marks.
const MessageTable RecCommandeEchouee =
    Table("La commande « %s » a échoué.", "The command \"%s\" failed.",
          "Der Befehl „%s“ ist fehlgeschlagen.");
// The marker takes the last command sent before the shell fell silent.
const MessageTable RecPasDeReponse = Table("Le shell de l'appareil ne répond plus après « %s ».",
                                           "The instrument's shell no longer answers after \"%s\".",
                                           "Die Shell des Geräts antwortet nach „%s“ nicht mehr.");
// No marker. RecPasDeReponse covers silence after a named command instead.
const MessageTable RecPasDeRedemarrage =
    Table("L'invite du shell n'est pas revenue après le redémarrage.",
          "The shell prompt did not come back after the restart.",
          "Die Eingabeaufforderung der Shell kam nach dem Neustart nicht zurück.");
// One sentence covering two cases, the settings and the clock. PceReglages and PceHorloge name
// those pieces.
const MessageTable RecReglages = Table(
    "Les réglages ne sont pas revenus dans /etc, ou l'horloge n'a pas été mise à l'heure.",
    "The settings did not come back in /etc, or the clock was not set.",
    "Die Einstellungen sind nicht nach /etc zurückgekehrt, oder die Uhr wurde nicht gestellt.");
// No marker. LogFermeMaj and LogFermePreparation are the log lines for the same event.
const MessageTable RecFenetreFermee =
    Table("La fenêtre a été fermée pendant l'opération.", "The window was closed during the run.",
          "Das Fenster wurde während des Vorgangs geschlossen.");
// Heading of the summary block. The "Label : %s" lines below each take one value.
const MessageTable RecResume =
    Table("Compte rendu de l'opération", "Run record", "Betriebsbericht");
// French columns keep a space before the colon, as French typography wants. English and German do
// not.
const MessageTable RecLVersion =
    Table("Version du loader : %s", "Loader version: %s", "Loader-Version: %s");
const MessageTable RecDebut = Table("Début : %s", "Started: %s", "Beginn: %s");
const MessageTable RecFin = Table("Fin : %s", "Ended: %s", "Ende: %s");
const MessageTable RecOperation = Table("Opération : %s", "Operation: %s", "Vorgang: %s");
const MessageTable RecResultat = Table("Résultat : %s", "Result: %s", "Ergebnis: %s");
const MessageTable RecPort = Table("Port : %s", "Port: %s", "Port: %s");
const MessageTable RecPoste = Table("Poste : %s", "Computer: %s", "Rechner: %s");
const MessageTable RecLangue = Table("Langue : %s", "Language: %s", "Sprache: %s");
const MessageTable RecNumSerie =
    Table("Numéro de série : %s", "Serial number: %s", "Seriennummer: %s");
const MessageTable RecModele = Table("Modèle : %s", "Model: %s", "Modell: %s");
const MessageTable RecUsb =
    Table("Description USB : %s", "USB description: %s", "USB-Beschreibung: %s");
// Three markers: piece, before, after. RecNonLu can fill either version.
const MessageTable RecVersionLigne =
    Table("%s : avant %s, après %s", "%s: before %s, after %s", "%s: vorher %s, nachher %s");
// Lowercase so that it can stand in for a version inside RecVersionLigne.
const MessageTable RecNonLu = Table("non lu", "not read", "nicht gelesen");
// Four markers: image name, size in bytes, SHA-256 and the written flag. RecReussie and RecEchouee
// are lowercase words that fit the last one.
const MessageTable RecImageLigne = Table("Image %s : %s octets, SHA-256 %s, écrite : %s",
                                         "Image %s: %s bytes, SHA-256 %s, written: %s",
                                         "Abbild %s: %s Bytes, SHA-256 %s, geschrieben: %s");
// Four markers: step, start time, duration in seconds and result.
const MessageTable RecEtapeLigne =
    Table("Étape %s : début %s, %s s, %s", "Step %s: started %s, %s s, %s",
          "Schritt %s: Beginn %s, %s s, %s");
// Lowercase results that fit the last marker of a step line. The English success word is "ok".
const MessageTable RecReussie = Table("réussie", "ok", "erfolgreich");
const MessageTable RecEchouee = Table("échouée", "failed", "fehlgeschlagen");
// One marker each: the warning, and then for RecEchec the step and the cause.
const MessageTable RecAvertissement = Table("Avertissement : %s", "Warning: %s", "Warnung: %s");
const MessageTable RecEchec = Table("Échec : étape %s, cause : %s", "Failure: step %s, cause: %s",
                                    "Fehler: Schritt %s, Ursache: %s");
// One marker, the erased pieces. RecRien is the lowercase word for the empty case.
const MessageTable RecEfface = Table("Effacé et non réécrit : %s", "Erased and not rewritten: %s",
                                     "Gelöscht und nicht neu geschrieben: %s");
const MessageTable RecRien = Table("rien", "nothing", "nichts");
// One marker listing the marker files.
const MessageTable RecMarqueurs = Table("Fichiers marqueurs peut-être restés dans l'appareil : %s",
                                        "Marker files may remain on the instrument: %s",
                                        "Markierungsdateien eventuell noch im Gerät: %s");
// One marker, the adjustment file's state.
const MessageTable RecAjustement =
    Table("Fichier d'ajustement : %s", "Adjustment file: %s", "Abgleichdatei: %s");
// One marker, the path where the record was saved.
const MessageTable RecFichier =
    Table("Compte rendu enregistré : %s", "Record written: %s", "Bericht gespeichert: %s");
// Lowercase names of the two run kinds. They are suited to RecOperation's marker.
const MessageTable RecKindMaj = Table("mise à jour", "update", "Update");
const MessageTable RecKindNettoyage = Table("nettoyage", "clean-up", "Bereinigung");
// Lowercase run results for RecResultat's marker. They match the five report verdicts RapSucces to
// RapImpossible.
const MessageTable RecResSucces = Table("succès", "success", "Erfolg");
const MessageTable RecResAvert =
    Table("succès avec avertissements", "success with warnings", "Erfolg mit Warnungen");
const MessageTable RecResInterrompu = Table("interrompue", "aborted", "abgebrochen");
const MessageTable RecResRefuse = Table("refusé", "refused", "abgelehnt");
const MessageTable RecResImpossible = Table("impossible", "impossible", "nicht möglich");

// Why a transfer stopped, and why an image file could not be loaded for sending: the log line of
// the sender and the cause the run record and the abort message give.
const MessageTable XfCommandeReception =
    Table("la commande de réception n'a pas pu être envoyée", "the receive command could not be sent",
          "der Empfangsbefehl konnte nicht gesendet werden");
// No marker. XfPasDeCDelai adds the waiting time in seconds.
const MessageTable XfPasDeC =
    Table("le récepteur n'a pas demandé le mode CRC (pas de \"C\")",
          "the receiver did not ask for CRC mode (no \"C\")",
          "der Empfänger hat den CRC-Modus nicht angefordert (kein \"C\")");
// The marker takes the block number.
const MessageTable XfBlocNonEcrit =
    Table("le bloc %s n'a pas pu être écrit sur le port", "block %s could not be written to the port",
          "Block %s konnte nicht auf den Anschluss geschrieben werden");
// Two markers: block number, then refusal count. German keeps the same order ("Block %s %s-mal").
const MessageTable XfBlocRefuse = Table("bloc %s refusé %s fois", "block %s refused %s times",
                                        "Block %s %s-mal abgelehnt");
// No marker. XfAnnuleBloc adds the block number.
const MessageTable XfAnnule = Table("le récepteur a annulé le transfert",
                                    "the receiver cancelled the transfer",
                                    "der Empfänger hat die Übertragung abgebrochen");
// The marker takes the block whose answer was awaited.
const MessageTable XfPortBloc =
    Table("le port a cessé de fonctionner pendant l'attente de la réponse au bloc %s",
          "the port failed while waiting for the answer to block %s",
          "der Anschluss ist beim Warten auf die Antwort zu Block %s ausgefallen");
// Two markers: block, then seconds.
const MessageTable XfSansReponseBloc =
    Table("pas de réponse au bloc %s en %s s", "no answer to block %s within %s s",
          "keine Antwort auf Block %s innerhalb von %s s");
// No marker. It covers the final handshake after the last block.
const MessageTable XfFinNonAcquittee =
    Table("la fin du transfert n'a pas été acquittée", "the end of transfer was not acknowledged",
          "das Ende der Übertragung wurde nicht bestätigt");
// Two variants of a missing prompt: after the transfer, and after leaving the loader.
const MessageTable XfInviteAbsente =
    Table("l'invite du shell n'est pas revenue après le transfert",
          "the shell prompt did not come back after the transfer",
          "die Eingabeaufforderung der Shell kam nach der Übertragung nicht zurück");
const MessageTable XfInviteChargeur =
    Table("l'invite du shell n'est pas revenue à la sortie du chargeur",
          "the shell prompt did not come back after leaving the loader",
          "die Eingabeaufforderung der Shell kam nach dem Verlassen des Laders nicht zurück");
// Two markers: file, then offset. The text itself says why a NUL byte stops the transfer.
const MessageTable XfNul =
    Table("le fichier image %s contient un octet nul à la position %s, que le transfert du "
          "chargeur ne peut pas porter",
          "image file %s holds a NUL byte at offset %s, which the loader's transfer cannot carry",
          "die Abbilddatei %s enthält an Position %s ein Nullbyte, das die Übertragung des "
          "Laders nicht tragen kann");
// The marker takes the awaited text, set in double quotes.
const MessageTable XfPortTexte =
    Table("le port a cessé de fonctionner pendant l'attente de \"%s\"",
          "the port failed while waiting for \"%s\"",
          "der Anschluss ist beim Warten auf \"%s\" ausgefallen");
// Two markers: the awaited text, then seconds.
const MessageTable XfTexteAbsent =
    Table("le chargeur n'a pas répondu \"%s\" en %s s", "the loader did not answer \"%s\" within %s s",
          "der Lader hat \"%s\" nicht innerhalb von %s s geantwortet");
// Three markers: block, attempts and the last answer. XfSilence is a word that can fill the last
// one.
const MessageTable XfBlocTentatives =
    Table("bloc %s non acquitté après %s tentatives (dernière : %s)",
          "block %s not acknowledged after %s attempts (last: %s)",
          "Block %s nach %s Versuchen nicht bestätigt (zuletzt: %s)");
// Four markers in this order: block, seconds, attempts, last answer.
const MessageTable XfBlocDelai =
    Table("bloc %s non acquitté dans les %s s après son premier envoi (%s tentatives, dernière : %s)",
          "block %s not acknowledged within %s s of its first sending (%s attempts, last: %s)",
          "Block %s innerhalb von %s s nach dem ersten Senden nicht bestätigt (%s Versuche, "
          "zuletzt: %s)");
// A bare word with no marker, lowercase in French and English.
const MessageTable XfSilence = Table("silence", "silence", "Stille");
// Two markers: the image file, then one of the lowercase reasons below, which carry no marker,
// apart from XfLectureCourte.
const MessageTable XfFichierImage =
    Table("Fichier image %s : %s", "Image file %s: %s", "Abbilddatei %s: %s");
// The French and German reasons begin with a verb so that they read on from the file name.
// XfTailleIllisible is the exception, since it has its own subject.
const MessageTable XfNonOuvert = Table("ne peut pas être ouvert", "cannot be opened",
                                       "kann nicht geöffnet werden");
const MessageTable XfPasFichier = Table("n'est pas un fichier ordinaire", "is not a regular file",
                                        "ist keine reguläre Datei");
const MessageTable XfTailleIllisible = Table("sa taille ne peut pas être lue", "size cannot be read",
                                             "die Größe kann nicht gelesen werden");
// Gives the byte count, 0, in the text, so no marker is needed.
const MessageTable XfVide = Table("est vide (0 octet), rien à envoyer",
                                  "is empty (0 bytes), nothing to send",
                                  "ist leer (0 Bytes), nichts zu senden");
// Says the file is too large to hold in memory, not that it is too large for the instrument.
const MessageTable XfTropGrand = Table("trop grand pour être chargé en mémoire",
                                       "too large to be held in memory",
                                       "zu groß, um im Speicher gehalten zu werden");
// Two markers: bytes read, then bytes expected. For example, "7" and "10" give "read short (7 of
// 10 bytes)".
const MessageTable XfLectureCourte =
    Table("lecture incomplète (%s octets sur %s)", "read short (%s of %s bytes)",
          "unvollständig gelesen (%s von %s Bytes)");

// Lines the loader adds around discovery, the version reading and the window's end.
const MessageTable LogTropGrand =
    Table("%s ne tient pas (réponse \"%s\") : %s", "%s does not fit (answer \"%s\"): %s",
          "%s passt nicht (Antwort \"%s\"): %s");
// Lowercase clauses with no marker, suited to fill LogTropGrand's last marker.
const MessageTable LogNumSerieIllisible =
    Table("le numéro de série est tenu pour illisible", "the serial number is taken as unreadable",
          "die Seriennummer gilt als unlesbar");
const MessageTable LogModeleIllisible =
    Table("le modèle est tenu pour illisible", "the model is taken as unreadable",
          "das Modell gilt als unlesbar");
// Says that nothing is updated when no shell answered the prompt probe.
const MessageTable LogAucunShell =
    Table("aucun shell de convertisseur n'a répondu à l'invite : rien n'est mis à jour",
          "no converter's shell answered the prompt probe: nothing is updated",
          "keine Shell eines Wandlers hat auf die Eingabeaufforderung geantwortet: nichts wird "
          "aktualisiert");
// The update is not started when no prepared instrument is on the port.
const MessageTable LogPasPrepare =
    Table("aucun appareil préparé sur le port : la mise à jour n'est pas lancée",
          "no prepared instrument on the port: the update is not started",
          "kein vorbereitetes Gerät am Anschluss: die Aktualisierung wird nicht gestartet");
// A short lowercase clause, like the other Log* lines.
const MessageTable LogTacheImpossible =
    Table("la tâche de mise à jour n'a pas pu être lancée", "update worker could not be started",
          "der Aktualisierungsvorgang konnte nicht gestartet werden");
// The window closed during an exchange, and the loader waits for the exchange to end.
const MessageTable LogFermeEchange =
    Table("fenêtre fermée pendant un échange avec l'appareil : attente de sa fin",
          "window closed during an exchange with the instrument: waiting for it to end",
          "Fenster während eines Austauschs mit dem Gerät geschlossen: warte auf dessen Ende");
// The window closed during the update: the port is closed and the update stopped.
const MessageTable LogFermeMaj =
    Table("fenêtre fermée pendant la mise à jour : port fermé, mise à jour arrêtée",
          "window closed during the update: port closed, update stopped",
          "Fenster während der Aktualisierung geschlossen: Anschluss geschlossen, Aktualisierung "
          "abgebrochen");
// One marker, whole minutes.
const MessageTable DureeEstimee = Table("Durée estimée : environ %s min",
                                       "Estimated duration: about %s min",
                                       "Geschätzte Dauer: etwa %s min");
// Two markers: percent, then minutes. The '%' after the first marker is followed by a space, so
// FillMarkers copies it. For example, {"42", "7"} gives "Overall: 42 % – about 7 min left".
const MessageTable Avancement = Table("Ensemble : %s % – encore environ %s min",
                                      "Overall: %s % – about %s min left",
                                      "Gesamt: %s % – noch etwa %s min");
// No marker. The literal "100 %" needs no value.
const MessageTable AvancementFin = Table("Ensemble : 100 %", "Overall: 100 %", "Gesamt: 100 %");
// A lowercase clause that says nothing was erased, unlike LogFermeMaj.
const MessageTable LogFermePreparation =
    Table("fenêtre fermée pendant la recherche ou la préparation de l'appareil : port fermé, "
          "rien n'a été effacé",
          "window closed during the search for or the preparation of the instrument: port "
          "closed, nothing was erased",
          "Fenster während der Suche oder der Vorbereitung des Geräts geschlossen: Anschluss "
          "geschlossen, nichts wurde gelöscht");
// Framed by hash marks in all three columns, so it stands out in the log.
const MessageTable LogPopupRedemarrage =
    Table("##### la fenêtre de redémarrage n'a pas pu être chargée #####",
          "##### reboot pop-up could not be loaded #####",
          "##### das Neustart-Fenster konnte nicht geladen werden #####");
// Four markers: what, where, result and detail in parentheses. German uses "bei" where the others
// use "on" or "sur".
const MessageTable LogFichierImage =
    Table("%s sur %s : %s (%s)", "%s on %s : %s (%s)", "%s bei %s : %s (%s)");

// Three markers: what, the answer in quotes, and the consequence. LogNumSerieIllisible and
// LogModeleIllisible are clauses that fit the last one.
const MessageTable LogPasUnNombre = Table("%s n'est pas un nombre entier (réponse \"%s\") : %s",
                                          "%s is not a whole number (answer \"%s\"): %s",
                                          "%s ist keine ganze Zahl (Antwort \"%s\"): %s");
// Four markers: what, answer, hexadecimal form and consequence. German moves "hexadezimal" before
// its value, but the order of the markers is the same.
const MessageTable LogModeleInconnu =
    Table("%s ne désigne aucun modèle connu (réponse \"%s\", %s en hexadécimal) : %s",
          "%s names no known model (answer \"%s\", %s in hexadecimal): %s",
          "%s bezeichnet kein bekanntes Modell (Antwort \"%s\", hexadezimal %s): %s");

// One marker, seconds, placed at the end in French and English and mid-sentence in German.
const MessageTable XfPasDeCDelai =
    Table("le récepteur n'a pas demandé le mode CRC (pas de \"C\") en %s s",
          "the receiver did not ask for CRC mode (no \"C\") within %s s",
          "der Empfänger hat den CRC-Modus nicht innerhalb von %s s angefordert (kein \"C\")");
// One marker, the block at which the instrument cancelled the transfer.
const MessageTable XfAnnuleBloc = Table("l'appareil a annulé le transfert au bloc %s",
                                        "the instrument cancelled the transfer at block %s",
                                        "das Gerät hat die Übertragung bei Block %s abgebrochen");
// One marker, a byte count. It starts with "..." so it reads as a continuation.
const MessageTable XfOctetsIgnores =
    Table("... %s octets de plus reçus de l'appareil, ni affichés ni journalisés",
          "... %s more bytes from the instrument dropped, neither shown nor logged",
          "... %s weitere Bytes vom Gerät verworfen, weder angezeigt noch protokolliert");
// Two markers: the command, then seconds.
const MessageTable EchProgressionSansFin =
    Table("la sortie de progression de « %s » ne s'est pas terminée en %s s",
          "the progress output of \"%s\" did not end within %s s",
          "die Fortschrittsausgabe von \"%s\" endete nicht innerhalb von %s s");

// A serial port held by another program, and the causes a run that found no instrument records.
const MessageTable PortOccupe =
    Table("%s est utilisé par un autre programme.", "%s is in use by another program.",
          "%s wird von einem anderen Programm verwendet.");
// Three markers: port, program, process. PortOccupe is the form used when the holder is not known.
const MessageTable PortOccupePar =
    Table("%s est utilisé par un autre programme : %s (processus %s).",
          "%s is in use by another program: %s (process %s).",
          "%s wird von einem anderen Programm verwendet: %s (Prozess %s).");
// No marker. It names the two buttons that can be pressed again.
const MessageTable PortOccupeConseil = Table(
    "Fermer ce programme (terminal, autre chargeur, gestionnaire de modem), puis appuyer de "
    "nouveau sur le bouton de mise à jour ou de nettoyage.",
    "Close that program (a terminal, another loader, a modem manager), then press the "
    "update or clean-up button again.",
    "Dieses Programm schließen (Terminal, anderer Loader, Modem-Manager) und dann erneut die "
    "Schaltfläche für die Aktualisierung oder die Bereinigung drücken.");
// Causes for a run that found no instrument, each a lowercase clause.
const MessageTable RecAucunConvertisseur =
    Table("aucun convertisseur USB d'appareil n'a été trouvé",
          "no USB converter of an instrument was found", "kein USB-Wandler eines Geräts gefunden");
const MessageTable RecSansPortSerie =
    Table("le convertisseur n'a pas de port série", "the converter has no serial port",
          "der Wandler hat keinen seriellen Anschluss");
// One marker, the port name.
const MessageTable RecPortNonOuvert =
    Table("le port série %s n'a pas pu être ouvert", "the serial port %s could not be opened",
          "der serielle Anschluss %s konnte nicht geöffnet werden");

// The image sent is the image checked.
const MessageTable ImgRefusee =
    Table("Image du micrologiciel refusée", "Firmware image refused", "Firmware-Abbild abgelehnt");
// Two markers: the file, then a detail in parentheses. RecImageTaille and RecImageContenu supply
// that detail.
const MessageTable RecImageChangee = Table(
    "Le fichier image %s a changé depuis sa vérification (%s) : la mise à jour s'arrête "
    "avant d'effacer ce qu'il devait réécrire.",
    "The image file %s has changed since it was checked (%s): the update stops before "
    "erasing what it was to rewrite.",
    "Die Abbilddatei %s hat sich seit ihrer Prüfung geändert (%s): Die Aktualisierung hält "
    "an, bevor sie löscht, was damit neu geschrieben werden sollte.");
// Two markers: bytes now, then bytes at the check.
const MessageTable RecImageTaille =
    Table("%s octets au lieu de %s", "%s bytes instead of %s", "%s Bytes statt %s");
// Used when the size matches but the content does not. It carries no marker.
const MessageTable RecImageContenu = Table("même taille, autre contenu", "same size, other content",
                                           "gleiche Größe, anderer Inhalt");
// One marker, the result of reading the file again.
const MessageTable RecImageRelue = Table("relecture : %s", "read again: %s", "erneut gelesen: %s");
// No marker. It fills RecImageRelue's kind of slot when no earlier check is known.
const MessageTable RecImageSansVerif =
    Table("aucune vérification n'en est connue", "no check of it is known",
          "keine Prüfung davon ist bekannt");
// Five markers in order: file, size checked, SHA-256 checked, size read again, SHA-256 read again.
const MessageTable RecImageEmpreintes =
    Table("%s : vérifiée %s octets, SHA-256 %s ; relue %s octets, SHA-256 %s",
          "%s: checked %s bytes, SHA-256 %s; read again %s bytes, SHA-256 %s",
          "%s: geprüft %s Bytes, SHA-256 %s; erneut gelesen %s Bytes, SHA-256 %s");

// The pieces of the instrument and their states.
const MessageTable PceConfiguration =
    Table("partition de configuration /etc", "configuration partition /etc",
          "Konfigurationspartition /etc");
// Names of the instrument's pieces, with literal paths, suited to the first marker of
// RecPieceLigne.
const MessageTable PceAjustement =
    Table("fichier d'ajustement /etc/.adjust", "adjustment file /etc/.adjust",
          "Abgleichdatei /etc/.adjust");
const MessageTable PceCopieAjustement =
    Table("copie de l'ajustement /mnt/.adjust", "adjustment copy /mnt/.adjust",
          "Abgleichkopie /mnt/.adjust");
// Lowercase piece names without paths, like PceReglages, PceMarqueurs and PceHorloge.
const MessageTable PceMemoire =
    Table("mémoire de mesures", "measurement memory", "Messwertspeicher");
const MessageTable PceReglages = Table("réglages", "settings", "Einstellungen");
const MessageTable PceMarqueurs = Table("fichiers marqueurs", "marker files", "Markierungsdateien");
const MessageTable PceHorloge = Table("horloge", "clock", "Uhr");
// States a piece can be in, from as found through erase asked, erased, being written and written,
// to read back and checked, or failed. These are suited to the second marker of RecPieceLigne.
const MessageTable PceTelQuel = Table("tel que trouvé", "as found", "wie vorgefunden");
const MessageTable PceEffacementDemande =
    Table("effacement demandé, non confirmé", "erase asked, not confirmed",
          "Löschen angefordert, nicht bestätigt");
// One word in every column. PceEffacementDemande is the state before the erase is confirmed.
const MessageTable PceEfface = Table("effacé", "erased", "gelöscht");
const MessageTable PceEnEcriture =
    Table("en cours d'écriture", "being written", "wird geschrieben");
const MessageTable PceEcrit = Table("écrit", "written", "geschrieben");
const MessageTable PceVerifie =
    Table("relu et vérifié", "read back and checked", "zurückgelesen und geprüft");
// The failed state, lowercase like the other Pce* states.
const MessageTable PceEchoue = Table("échec", "failed", "fehlgeschlagen");
// Two markers: piece, then state.
const MessageTable RecPieceLigne = Table("Pièce %s : %s", "Piece %s: %s", "Teil %s: %s");
// Two markers: the piece, then the previous record.
const MessageTable RecReprise =
    Table("Reprise : %s réécrit quelle que soit la version lue (enregistrement précédent %s).",
          "Recovery: %s rewritten whatever the version read (previous record %s).",
          "Wiederaufnahme: %s neu geschrieben, unabhängig von der gelesenen Version (vorheriger "
          "Datensatz %s).");
// Two markers: record, then what was left unfinished.
const MessageTable RecRepriseAvert = Table(
    "Le dernier passage sur cet appareil (enregistrement %s) a laissé inachevé : %s. Cette mise "
    "à jour le réécrit, quelle que soit la version que l'appareil indique.",
    "The last run on this instrument (record %s) left unfinished: %s. This update rewrites it, "
    "whatever version the instrument reports.",
    "Der letzte Lauf an diesem Gerät (Datensatz %s) hat unvollendet gelassen: %s. Diese "
    "Aktualisierung schreibt es neu, unabhängig von der Version, die das Gerät meldet.");

// The end of a failed run, from the pieces.
const MessageTable RapEffaceNonConfirme =
    Table("Effacement demandé, non confirmé", "Erase asked, not confirmed",
          "Löschen angefordert, nicht bestätigt");
// Column headings of the failed-run part of the report, which list what was written and what is
// left to do.
const MessageTable RapEcrits = Table("Écrit", "Written", "Geschrieben");
const MessageTable RapAFaire = Table("Reste à faire", "Left to do", "Noch zu tun");
// Next steps when an erase was asked for but never confirmed. It asks for a fresh update before
// support.
const MessageTable RapSuiteNonConfirme = Table(
    WithSupportAddress("L'appareil n'a pas confirmé l'effacement demandé : son contenu n'est plus "
                       "sûr. Laisser l'appareil branché et relancer la mise à jour. Si elle échoue "
                       "encore, contacter le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("The instrument did not confirm the erase it was asked for: what it holds "
                       "can no longer be trusted. Leave the instrument connected and restart the "
                       "update. If it fails again, contact support (",
                       ") and send this report."),
    WithSupportAddress("Das Gerät hat das angeforderte Löschen nicht bestätigt: Sein Inhalt ist "
                       "nicht mehr verlässlich. Das Gerät angeschlossen lassen und die "
                       "Aktualisierung neu starten. Schlägt sie wieder fehl, den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// Next steps when the firmware was written but the restore steps were not finished. It points to
// the "Left to do" heading in each language's wording.
const MessageTable RapSuiteEcrit = Table(
    WithSupportAddress("Le nouveau micrologiciel a été écrit, mais la mise à jour s'est arrêtée "
                       "avant de remettre l'appareil en état (voir « Reste à faire »). Laisser "
                       "l'appareil branché et relancer la mise à jour. Si elle échoue encore, "
                       "contacter le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("The new firmware was written, but the update stopped before the "
                       "instrument was put back in working order (see \"Left to do\"). Leave the "
                       "instrument connected and restart the update. If it fails again, contact "
                       "support (",
                       ") and send this report."),
    WithSupportAddress(
        "Die neue Firmware wurde geschrieben, aber die Aktualisierung hielt an, "
        "bevor das Gerät wieder betriebsbereit war (siehe „Noch zu tun“). Das Gerät "
        "angeschlossen lassen und die Aktualisierung neu starten. Schlägt sie wieder "
        "fehl, den Kundendienst (",
        ") kontaktieren und diesen Bericht beifügen."));
// Same as RapSuiteEcrit when the loader cannot finish the job. It names the local contact as well
// as support.
const MessageTable RapSuiteImpossibleEcrit = Table(
    WithSupportAddress("Le nouveau micrologiciel a été écrit, mais ce loader n'a pas pu remettre "
                       "l'appareil en état (voir « Reste à faire »). Contacter votre contact local "
                       "Ostrel ou le support (",
                       ") en joignant ce rapport."),
    WithSupportAddress("The new firmware was written, but this loader could not put the "
                       "instrument back in working order (see \"Left to do\"). Contact your local "
                       "Ostrel contact or support (",
                       ") and send this report."),
    WithSupportAddress("Die neue Firmware wurde geschrieben, aber dieser Loader konnte das Gerät "
                       "nicht wieder betriebsbereit machen (siehe „Noch zu tun“). Ihren "
                       "Ostrel-Vertrieb oder den Kundendienst (",
                       ") kontaktieren und diesen Bericht beifügen."));
// No marker. It names the setup file field "setup.model" literally.
const MessageTable RecModele4092 = Table(
    "Le modèle lu dans le fichier de configuration de l'appareil (setup.model) est un R.L 4092 : "
    "ce loader ne met pas à jour ce modèle.",
    "The model read from the instrument's setup file (setup.model) is an R.L 4092: this loader "
    "does not update that model.",
    "Das aus der Setup-Datei des Geräts gelesene Modell (setup.model) ist ein R.L 4092: Dieser "
    "Loader aktualisiert dieses Modell nicht.");

// The About box: the loader's version, then the program file's date ("----.--.--" when unread).
const MessageTable AProposTexte = Table("Numéro de version du loader :   v%s \nDate :  %s",
                                        "Loader version number :   v%s \nDate :  %s",
                                        "Versionsnummer des Loaders :   v%s \nDatum :  %s");
// One marker after a line break, for the list of files that were looked for.
const MessageTable AideIntrouvable =
    Table("La notice d'installation est introuvable. Fichiers cherchés :\n%s",
          "The installation notice cannot be found. Files looked for:\n%s",
          "Die Installationsanleitung wurde nicht gefunden. Gesuchte Dateien:\n%s");
// One marker, the notice's path.
const MessageTable AideSansLecteur =
    Table("Aucun programme n'a pu ouvrir la notice d'installation :\n%s",
          "No program could open the installation notice:\n%s",
          "Kein Programm konnte die Installationsanleitung öffnen:\n%s");
// The report counterpart of AideSansLecteur.
const MessageTable RapportSansLecteur =
    Table("Aucun programme n'a pu ouvrir le rapport d'intervention :\n%s",
          "No program could open the service report:\n%s",
          "Kein Programm konnte den Servicebericht öffnen:\n%s");

// Why an exchange with the shell, or a reading of what the instrument holds, did not go through.
const MessageTable ResAucunPort =
    Table("aucun port série ouvert pour « %s »", "no serial port open for \"%s\"",
          "kein serieller Anschluss für \"%s\" geöffnet");
// One marker each, the command, except ResSansChamp, which takes the command and the missing field
// in that order.
const MessageTable ResInviteAbsente =
    Table("l'invite du shell n'est pas revenue après « %s »",
          "the shell prompt did not come back after \"%s\"",
          "die Eingabeaufforderung der Shell kam nach \"%s\" nicht zurück");
// Names a mount error reported by the shell.
const MessageTable ResMontage = Table("le shell a signalé une erreur de montage après « %s »",
                                      "the shell reported a mount error after \"%s\"",
                                      "die Shell meldete nach \"%s\" einen Einhängefehler");
// Two opposite cases for the co-processor tool: its menu did not appear, or it was left open.
const MessageTable ResMenuAbsent =
    Table("le menu de l'outil de chargement du co-processeur n'est pas apparu après « %s »",
          "the co-processor loader tool's menu did not appear after \"%s\"",
          "das Menü des Koprozessor-Ladewerkzeugs erschien nach \"%s\" nicht");
const MessageTable ResMenuLaisse =
    Table("le menu de l'outil de chargement du co-processeur est resté ouvert après « %s »",
          "the co-processor loader tool's menu was left open after \"%s\"",
          "das Menü des Koprozessor-Ladewerkzeugs blieb nach \"%s\" offen");
// The shortest of the Res* causes, with just the command.
const MessageTable ResSansReponse =
    Table("pas de réponse à « %s »", "no answer to \"%s\"", "keine Antwort auf \"%s\"");
// Two markers: command, then expected field.
const MessageTable ResSansChamp =
    Table("la réponse à « %s » ne contient pas « %s »", "the answer to \"%s\" does not hold \"%s\"",
          "die Antwort auf \"%s\" enthält \"%s\" nicht");
// The word "cannot" is quoted literally in every column.
const MessageTable ResRefusShell =
    Table("le shell a répondu « cannot » à « %s »", "the shell answered \"cannot\" to \"%s\"",
          "die Shell antwortete auf \"%s\" mit \"cannot\"");

// Three markers: percent, minutes, seconds. The '%' after the first is copied because a space
// follows it. For example, {"80", "1", "30"} gives "Overall: 80 % – about 1 min 30 s left".
const MessageTable AvancementMinSec =
    Table("Ensemble : %s % – encore environ %s min %s s", "Overall: %s % – about %s min %s s left",
          "Gesamt: %s % – noch etwa %s min %s s");
// Two markers: percent, seconds.
const MessageTable AvancementSec =
    Table("Ensemble : %s % – encore environ %s s", "Overall: %s % – about %s s left",
          "Gesamt: %s % – noch etwa %s s");
// Two markers: percent, then the reason the run ended.
const MessageTable AvancementArret =
    Table("Ensemble : %s % – mise à jour terminée : %s", "Overall: %s % – run ended: %s",
          "Gesamt: %s % – Vorgang beendet: %s");
// Two markers: phase name, then percent. The final '%' is the last character, so the i + 1 test in
// FillMarkers copies it as it stands.
const MessageTable JaugePhase = Table("%s : %s %", "%s: %s %", "%s: %s %");

// A run stopped by the operator, and what the ends of a run say last.
const MessageTable ArretEnCours =
    Table("Arrêt en cours : l'appareil est remis dans un état connu…",
          "Stopping: the instrument is being left in a known state…",
          "Wird angehalten: Das Gerät wird in einen bekannten Zustand gebracht …");
// No marker. It names both ways the operator can stop a run.
const MessageTable RecArretOperateur =
    Table("L'opérateur a arrêté l'opération (bouton Quitter ou fermeture de la fenêtre).",
          "The operator stopped the run (Exit button or the window's close box).",
          "Der Bediener hat den Vorgang angehalten (Schaltfläche Beenden oder Schließen des "
          "Fensters).");
// A lowercase log clause about stopping pending reads.
const MessageTable LogArretDemande =
    Table("arrêt demandé par l'opérateur : lectures en attente interrompues",
          "stop asked by the operator: pending reads interrupted",
          "Anhalten vom Bediener verlangt: wartende Lesevorgänge unterbrochen");
// A standalone sentence that can follow ArretEnCours once the stop is done.
const MessageTable ArretRienModifie =
    Table("Rien n'a été modifié dans l'appareil.", "Nothing was changed on the instrument.",
          "Am Gerät wurde nichts geändert.");
// Announces the window with the restart instructions.
const MessageTable RedemarrageQuatreTouches = Table(
    "L'appareil doit maintenant être redémarré dans son bootloader : la fenêtre suivante "
    "indique les touches à maintenir.",
    "The instrument must now be restarted in its bootloader: the next window says which "
    "keys to hold.",
    "Das Gerät muss jetzt im Bootloader neu gestartet werden: Das nächste Fenster zeigt, "
    "welche Tasten zu halten sind.");
// Button label for opening the service report.
const MessageTable BoutonOuvrirRapport =
    Table("Ouvrir le rapport", "Open the report", "Bericht öffnen");
// Closing remark, one sentence in each language.
const MessageTable FermeApresOK = Table("Le programme se ferme quand vous appuyez sur OK.",
                                        "The program closes when you press OK.",
                                        "Das Programm wird beendet, wenn Sie OK drücken.");
// Says a new update needs the program to be restarted.
const MessageTable RelancerProgramme = Table(
    "Une nouvelle mise à jour ne peut pas démarrer dans cette fenêtre : fermer ce programme "
    "et le relancer.",
    "A new update cannot start in this window: close this program and start it again.",
    "In diesem Fenster kann keine neue Aktualisierung beginnen: Dieses Programm schließen "
    "und neu starten.");

// The port check's findings: each the problem, then its fix, on one line.
const MessageTable DocAucunConvertisseur = Table(
    "aucun convertisseur de R.L 4093 n'est branché : vérifier le câble USB, allumer l'appareil, "
    "et installer le pilote du convertisseur si le système n'en a pas",
    "no converter of an R.L 4093 is attached: check the USB cable, switch the instrument on, "
    "and install the converter's driver if the system has none",
    "kein Wandler eines R.L 4093 angeschlossen: USB-Kabel prüfen, Gerät einschalten und den "
    "Treiber des Wandlers installieren, falls das System keinen hat");
// One marker, the converter's name, in quotes.
const MessageTable DocSansPilote = Table(
    "le convertisseur « %s » n'a pas de pilote, donc pas de port COM : installer le pilote "
    "(dossier DriverUSB du chargeur ou pilote VCP de FTDI), puis rebrancher le câble",
    "the converter \"%s\" has no driver, hence no COM port: install its driver (the loader's "
    "DriverUSB folder or FTDI's VCP driver), then plug the cable in again",
    "der Wandler \"%s\" hat keinen Treiber und daher keinen COM-Anschluss: den Treiber "
    "installieren (Ordner DriverUSB des Loaders oder VCP-Treiber von FTDI), dann das Kabel neu "
    "einstecken");
// Two markers: port, then the USB identity.
const MessageTable DocIdentGenerique = Table(
    "le convertisseur de %s porte l'identité USB générique « %s » : le chargeur le refuse ; "
    "l'identité USB de l'appareil doit être réglée par le service du fabricant",
    "the converter on %s has the generic USB identity \"%s\": the loader refuses it; the "
    "instrument's USB identity must be set by the maker's service",
    "der Wandler an %s hat die allgemeine USB-Kennung \"%s\": der Loader lehnt ihn ab; die "
    "USB-Kennung des Geräts muss vom Service des Herstellers eingestellt werden");
// Two markers: port, then the description in quotes.
const MessageTable DocIdent4092 = Table(
    "le convertisseur de %s est celui d'un R.L 4092 (« %s ») : ce chargeur ne met à jour que "
    "le R.L 4093",
    "the converter on %s is an R.L 4092's (\"%s\"): this loader updates the R.L 4093 only",
    "der Wandler an %s gehört zu einem R.L 4092 (\"%s\"): dieser Loader aktualisiert nur den "
    "R.L 4093");
// One marker, the port name.
const MessageTable DocPortAbsent =
    Table("%s n'existe pas : vérifier le câble et le nom du port",
          "%s does not exist: check the cable and the port's name",
          "%s existiert nicht: Kabel und Namen des Anschlusses prüfen");
// Three markers: port, group, group. FillMarkers uses each value once, so the group name must be
// passed twice.
const MessageTable DocAccesGroupe = Table(
    "cet utilisateur ne peut pas ouvrir %s : installer la règle udev du paquet rl4093-loader, "
    "ou rejoindre le groupe %s (sudo usermod -aG %s $USER) puis rouvrir la session",
    "this user may not open %s: install the rl4093-loader package's udev rule, or join the "
    "group %s (sudo usermod -aG %s $USER), then log in again",
    "dieser Benutzer darf %s nicht öffnen: die udev-Regel des Pakets rl4093-loader "
    "installieren oder der Gruppe %s beitreten (sudo usermod -aG %s $USER) und sich neu "
    "anmelden");
// Two markers: port, then group.
const MessageTable DocAccesSession = Table(
    "cet utilisateur ne peut pas ouvrir %s : il a rejoint le groupe %s après l'ouverture de "
    "cette session ; fermer la session et la rouvrir",
    "this user may not open %s: the group %s was joined after this session began; log out "
    "and log in again",
    "dieser Benutzer darf %s nicht öffnen: der Gruppe %s wurde nach Beginn dieser Sitzung "
    "beigetreten; abmelden und neu anmelden");
// One marker, the port. It assumes that the udev rule is already installed.
const MessageTable DocAccesRegle = Table(
    "cet utilisateur ne peut pas ouvrir %s bien que la règle udev du paquet rl4093-loader soit "
    "installée : rebrancher le câble de l'appareil (ou sudo udevadm trigger) et travailler "
    "dans une session ouverte devant l'ordinateur",
    "this user may not open %s although the rl4093-loader package's udev rule is installed: "
    "plug the instrument's cable in again (or sudo udevadm trigger) and work in a session "
    "opened at the computer's desk",
    "dieser Benutzer darf %s nicht öffnen, obwohl die udev-Regel des Pakets rl4093-loader "
    "installiert ist: das Kabel des Geräts neu einstecken (oder sudo udevadm trigger) und in "
    "einer am Rechner selbst geöffneten Sitzung arbeiten");
// One marker, the port. It offers the administrator as an alternative to the rule.
const MessageTable DocAccesAdmin = Table(
    "cet utilisateur ne peut pas ouvrir %s : installer la règle udev du paquet rl4093-loader, "
    "ou demander à l'administrateur l'accès en lecture et écriture au périphérique",
    "this user may not open %s: install the rl4093-loader package's udev rule, or ask the "
    "administrator for read and write access to the device",
    "dieser Benutzer darf %s nicht öffnen: die udev-Regel des Pakets rl4093-loader "
    "installieren oder beim Administrator Lese- und Schreibzugriff auf das Gerät erbitten");
// Two markers: process id, then port.
const MessageTable DocModemManager = Table(
    "ModemManager (processus %s) tourne sans consigne d'ignorer %s et peut perturber les "
    "premiers échanges : installer la règle udev du paquet rl4093-loader puis rebrancher le "
    "câble, ou l'arrêter (sudo systemctl stop ModemManager)",
    "ModemManager (process %s) is running without being told to leave %s alone and may spoil "
    "the first exchanges: install the rl4093-loader package's udev rule, then plug the cable in "
    "again, or stop it (sudo systemctl stop ModemManager)",
    "ModemManager (Prozess %s) läuft, ohne %s in Ruhe zu lassen, und kann den ersten "
    "Austausch stören: die udev-Regel des Pakets rl4093-loader installieren und das Kabel neu "
    "einstecken oder ihn anhalten (sudo systemctl stop ModemManager)");
// Three markers: port, program, process. DocOccupe is the form used when the holder is unknown.
const MessageTable DocOccupePar =
    Table("%s est tenu par %s (processus %s) : fermer ce programme, puis réessayer",
          "%s is held by %s (process %s): close that program, then try again",
          "%s ist von %s (Prozess %s) belegt: dieses Programm schließen und erneut versuchen");
// One marker, the port.
const MessageTable DocOccupe = Table(
    "%s est tenu par un autre programme : le fermer (terminal, autre chargeur), puis réessayer",
    "%s is held by another program: close it (a terminal, another loader), then try again",
    "%s ist von einem anderen Programm belegt: es schließen (Terminal, anderer Loader) und "
    "erneut versuchen");
// Three markers: port, milliseconds, then the path written to.
const MessageTable DocLatence = Table(
    "le temporisateur de latence de %s vaut %s ms (1 ms convient) et ralentit chaque échange "
    "court : installer la règle udev du paquet rl4093-loader puis rebrancher le câble, ou : "
    "echo 1 | sudo tee %s",
    "the latency timer of %s is %s ms (1 ms is right) and slows every short exchange: install "
    "the rl4093-loader package's udev rule, then plug the cable in again, or: "
    "echo 1 | sudo tee %s",
    "der Latenz-Timer von %s steht auf %s ms (richtig ist 1 ms) und bremst jeden kurzen "
    "Austausch: die udev-Regel des Pakets rl4093-loader installieren und das Kabel neu "
    "einstecken oder: echo 1 | sudo tee %s");
// One marker, what was found to be in order.
const MessageTable DocToutVaBien =
    Table("Tout va bien : %s", "All is well: %s", "Alles in Ordnung: %s");
// Heading line, with no marker, before the list of findings.
const MessageTable DocConstats =
    Table("La vérification du port a trouvé :", "The port check found:",
          "Die Prüfung des Anschlusses ergab:");

// One marker, the program folder, on its own line between two line breaks.
const MessageTable VersionAbsente = Table(
    "Aucune version des micrologiciels dans ce dossier de programme :\n%s\nCopier le dossier "
    "« version » de la livraison dans ce dossier, puis relancer le programme.",
    "No firmware release in this program folder:\n%s\nCopy the release's \"version\" folder "
    "into this folder, then start the program again.",
    "Kein Firmware-Release in diesem Programmordner:\n%s\nDen Ordner „version“ der Lieferung "
    "in diesen Ordner kopieren und das Programm neu starten.");

// The USB driver's installer that is not where the settings ask for it.
const MessageTable PiloteIntrouvable = Table(
    "Le programme d'installation du pilote USB est introuvable :\n%s\nLe programme démarre sans "
    "installer le pilote. Si l'appareil n'est pas trouvé, installer le pilote USB du "
    "convertisseur.",
    "The USB driver's installer cannot be found:\n%s\nThe loader starts without installing the "
    "driver. If the instrument is not found, install the converter's USB driver.",
    "Das Installationsprogramm des USB-Treibers wurde nicht gefunden:\n%s\nDer Loader startet, "
    "ohne den Treiber zu installieren. Wird das Gerät nicht gefunden, den USB-Treiber des "
    "Wandlers installieren.");

// A release's signature, and why a release is refused.
const MessageTable RelSignee =
    Table("version signée par le fabricant", "release signed by the maker",
          "vom Hersteller signierte Version");
// States of a release's signature, each a lowercase clause suited to follow a release line.
const MessageTable RelNonSignee =
    Table("version non signée : rien ne garantit qu'elle vient du fabricant",
          "unsigned release: nothing shows that it comes from the maker",
          "nicht signierte Version: Nichts belegt, dass sie vom Hersteller stammt");
// The signature does not match, so a file changed after signing.
const MessageTable RelSignatureFausse =
    Table("la signature ne correspond pas : un fichier a été modifié après la signature",
          "the signature does not match: a file was changed after it was signed",
          "die Signatur stimmt nicht: Eine Datei wurde nach dem Signieren geändert");
// The release was signed with a key other than the maker's.
const MessageTable RelCleInconnue =
    Table("signée par une clé qui n'est pas celle du fabricant",
          "signed by a key that is not the maker's",
          "mit einem Schlüssel signiert, der nicht der des Herstellers ist");
// The release was signed with a maker key that has since been revoked.
const MessageTable RelCleRevoquee =
    Table("signée par une clé du fabricant qui a été révoquée",
          "signed by a maker key that has been revoked",
          "mit einem widerrufenen Schlüssel des Herstellers signiert");
// The program's own list of revoked keys is not valid.
const MessageTable RelRevocationsInvalides =
    Table("la liste des clés révoquées du programme n'est pas valide",
          "the program's list of revoked keys is not valid",
          "die Liste der widerrufenen Schlüssel des Programms ist ungültig");
// The RELEASE file is named literally in all three columns.
const MessageTable RelManifesteInvalide =
    Table("le fichier RELEASE est absent ou illisible", "the RELEASE file is missing or unreadable",
          "die Datei RELEASE fehlt oder ist unlesbar");
// Two cases tied to SHA256SUMS: a file missing from it, and a file that differs from it.
const MessageTable RelEmpreinteAbsente =
    Table("un fichier n'est pas listé dans SHA256SUMS", "a file is not listed in SHA256SUMS",
          "eine Datei ist in SHA256SUMS nicht aufgeführt");
const MessageTable RelEmpreinteFausse =
    Table("un fichier diffère de SHA256SUMS", "a file differs from SHA256SUMS",
          "eine Datei weicht von SHA256SUMS ab");
// Heading for a refused release. RelAutreModele gives one cause with markers.
const MessageTable RelRefusee = Table("Version du micrologiciel refusée",
                                      "Firmware release refused", "Firmware-Version abgelehnt");
// Two markers: the release's model, then the instrument's.
const MessageTable RelAutreModele =
    Table("cette version est prévue pour le modèle %s, pas pour cet appareil (%s)",
          "this release is for model %s, not for this instrument (%s)",
          "diese Version ist für Modell %s bestimmt, nicht für dieses Gerät (%s)");

// Written in capitals for the unsigned case that the settings file allows.
const MessageTable RelNonSigneeAutorisee = Table(
    "version NON SIGNÉE, admise par le fichier de réglages (laboratoire du fabricant) : rien "
    "ne garantit qu'elle vient du fabricant",
    "UNSIGNED release, let through by the settings file (maker's lab): nothing shows that it "
    "comes from the maker",
    "NICHT SIGNIERTE Version, durch die Einstellungsdatei zugelassen (Herstellerlabor): "
    "Nichts belegt, dass sie vom Hersteller stammt");
// One marker, the release.
const MessageTable RelLigne =
    Table("Version du micrologiciel : %s", "Firmware release: %s", "Firmware-Version: %s");
// Report label for the release, plus RecControleVersion for the check and RapCleSignature for the
// key.
const MessageTable RapVersionLogiciel =
    Table("Version du micrologiciel", "Firmware release", "Firmware-Version");
const MessageTable RecControleVersion =
    Table("contrôle de la version", "release check", "Prüfung der Version");
const MessageTable RapCleSignature = Table("clé", "key", "Schlüssel");

// One marker, the port on which another instrument answered.
const MessageTable LogAutreInstrument =
    Table("Un autre appareil répond sur %s", "Another instrument answers on %s",
          "Ein weiteres Gerät antwortet an %s");
// Title of the bench window, used when several instruments are handled together.
const MessageTable BancTitre = Table("Banc de mise à jour R.L 4093", "R.L 4093 service bench",
                                     "R.L 4093 Service-Arbeitsplatz");
// One marker, the number of instruments found.
const MessageTable BancEntete =
    Table("%s appareils trouvés. Cochez ceux à mettre à jour, puis lancez la mise à jour.",
          "%s instruments found. Tick those to update, then start the update.",
          "%s Geräte gefunden. Die zu aktualisierenden ankreuzen, dann die Aktualisierung starten.");
// Labels of the bench window's buttons.
const MessageTable BancDemarrer =
    Table("Mettre à jour les appareils cochés", "Update the ticked instruments",
          "Angekreuzte Geräte aktualisieren");
const MessageTable BancFermer = Table("Fermer", "Close", "Schließen");
const MessageTable BancTrace = Table("Trace", "Trace", "Ablauf");
const MessageTable BancArret = Table("Arrêter", "Stop", "Anhalten");
const MessageTable BancRapport = Table("Rapport", "Report", "Bericht");
// One marker, the instrument whose trace and lights are shown.
const MessageTable BancSelection =
    Table("Trace et voyants de l'appareil %s", "Trace and lights of instrument %s",
          "Ablauf und Anzeigen des Geräts %s");
// Three markers: number, model and a third value.
const MessageTable BancNom = Table("N° %s - modèle %s - %s", "No. %s - model %s - %s",
                                   "Nr. %s - Modell %s - %s");
// Four markers, the versions found, in the order boot, appli, data, measure.
const MessageTable BancVersions =
    Table("trouvé : boot %s, appli %s, data %s, mesure %s", "found: boot %s, appli %s, data %s, "
          "measure %s", "gefunden: Boot %s, Appli %s, Data %s, Messung %s");
// One marker, what is being written. The English is "writes", where the others read as "writes"
// too.
const MessageTable BancEcrit = Table("écrit : %s", "writes: %s", "schreibt: %s");
// Per-instrument states on the bench, from preparing through ready and waiting to the outcome.
const MessageTable BancPreparation =
    Table("Préparation...", "Preparing...", "Vorbereitung...");
const MessageTable BancPret = Table("Prêt", "Ready", "Bereit");
const MessageTable BancAttenteOperateur =
    Table("Attend l'opérateur", "Waiting for the operator", "Wartet auf den Bediener");
// State of an instrument that was not ticked. RecNonChoisi is its run-record cause.
const MessageTable BancNonChoisi = Table("Non coché : pas mis à jour", "Not ticked: not updated",
                                         "Nicht angekreuzt: nicht aktualisiert");
const MessageTable BancMisAJour = Table("Mis à jour", "Updated", "Aktualisiert");
// One marker, the cause of the failure.
const MessageTable BancEchoue = Table("Échec : %s", "Failed: %s", "Fehlgeschlagen: %s");
const MessageTable BancArretEnCours = Table("Arrêt en cours...", "Stopping...", "Wird angehalten...");
// One marker, the count of ticked instruments. It warns against unplugging before the end.
const MessageTable BancConfirmer = Table(
    "Mettre à jour les %s appareils cochés ?\n\nLeur micrologiciel va être effacé et réécrit ; "
    "ne débranchez aucun appareil avant la fin.",
    "Update the %s ticked instruments?\n\nTheir firmware is erased and written again; do not "
    "disconnect any instrument before the end.",
    "Die %s angekreuzten Geräte aktualisieren?\n\nIhre Firmware wird gelöscht und neu "
    "geschrieben; vor dem Ende kein Gerät abziehen.");
// No marker. It is shown when nothing is ticked.
const MessageTable BancAucunChoisi =
    Table("Aucun appareil n'est coché.", "No instrument is ticked.", "Kein Gerät ist angekreuzt.");
// One marker, the instrument.
const MessageTable BancArretDemande =
    Table("Arrêter la mise à jour de l'appareil %s ?", "Stop the update of instrument %s?",
          "Die Aktualisierung des Geräts %s anhalten?");
// No marker. It asks to stop every running update before closing.
const MessageTable BancFermerDemande =
    Table("Des mises à jour sont en cours. Les arrêter toutes et fermer ?",
          "Updates are running. Stop them all and close?",
          "Aktualisierungen laufen. Alle anhalten und schließen?");
// Two markers: instruments updated, then the total. For example, {"3", "4"} gives "3 of 4
// instruments updated."
const MessageTable BancResume =
    Table("%s appareils sur %s mis à jour.", "%s of %s instruments updated.",
          "%s von %s Geräten aktualisiert.");
// Two markers: instrument, then cause. The English and German columns are the same.
const MessageTable BancEchecLigne = Table("%s : %s", "%s: %s", "%s: %s");
// One marker, the report folder.
const MessageTable BancRapports =
    Table("Les rapports de service sont dans : %s", "The service reports are in: %s",
          "Die Serviceberichte liegen in: %s");
// Lowercase run-record cause for an instrument that was not ticked.
const MessageTable RecNonChoisi =
    Table("l'opérateur n'a pas coché cet appareil sur le banc : rien n'a été écrit",
          "the operator did not tick this instrument on the bench: nothing was written",
          "der Bediener hat dieses Gerät am Arbeitsplatz nicht angekreuzt: nichts wurde "
          "geschrieben");

// Four markers: three details of the last run, then its versions. HistVersionPiece builds one
// entry of the versions list.
const MessageTable HistDernierPassage =
    Table("Dernier passage sur cet appareil d'après l'historique : %s, %s, %s ; versions : %s",
          "Last run on this instrument in the history: %s, %s, %s; versions: %s",
          "Letzter Durchgang an diesem Gerät laut Verlauf: %s, %s, %s; Versionen: %s");
// Three markers: piece, old version, new version. The same text in all three columns.
const MessageTable HistVersionPiece = Table("%s %s -> %s", "%s %s -> %s", "%s %s -> %s");
// One marker, the cause. It says the record stays in its folder.
const MessageTable HistNonEnregistre = Table(
    "Le passage n'a pas pu être inscrit dans l'historique (%s) ; son enregistrement reste "
    "dans le dossier des enregistrements.",
    "The run could not be stored in the history (%s); its record stays in the records "
    "folder.",
    "Der Durchgang konnte nicht in den Verlauf eingetragen werden (%s); seine Aufzeichnung "
    "bleibt im Aufzeichnungsordner.");
// Two markers: the cause, then the count of runs waiting to be sent.
const MessageTable HistServeurInjoignable = Table(
    "Serveur d'historique injoignable (%s) : %s passage(s) en attente, envoyés au prochain "
    "démarrage.",
    "History server not reached (%s): %s run(s) waiting, sent at the next start.",
    "Verlaufsserver nicht erreicht (%s): %s Durchgang/Durchgänge warten, gesendet beim "
    "nächsten Start.");
// One marker, the count of runs sent.
const MessageTable HistEnvoyes = Table("%s passage(s) envoyé(s) au serveur d'historique.",
                                       "%s run(s) sent to the history server.",
                                       "%s Durchgang/Durchgänge an den Verlaufsserver gesendet.");

// The per-instrument remaining-time texts of the bench. They drop the "Overall" part of Avancement
// but use the same minute and second markers.
const MessageTable BancReste =
    Table("encore environ %s min", "about %s min left", "noch etwa %s min");
// Two markers: minutes, then seconds.
const MessageTable BancResteMinSec =
    Table("encore environ %s min %s s", "about %s min %s s left", "noch etwa %s min %s s");
// One marker, seconds.
const MessageTable BancResteSec = Table("encore environ %s s", "about %s s left", "noch etwa %s s");
// One marker, the instrument.
const MessageTable BancInstrument = Table("Appareil %s", "Instrument %s", "Gerät %s");

}  // namespace rl
