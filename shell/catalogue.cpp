#include "shell/catalogue.h"

#include <cstdio>
#include <string>

#include "platform/cp1252.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/startup.h"
#include "shell/state.h"

namespace rl {

namespace {

constexpr int kFrench = 0;
constexpr int kEnglish = 1;
constexpr int kGerman = 2;
constexpr int kLanguages = 5;

// The texts are kept in UTF-8 here for the reader and converted once to the loader's code page.
// The Spanish and Italian columns are never chosen and stay empty.
MessageTable Table(std::string_view fr, std::string_view en, std::string_view de) {
  return MessageTable{{Cp1252FromUtf8(fr), Cp1252FromUtf8(en), Cp1252FromUtf8(de), "", ""}};
}

std::string WithSupportAddress(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kSupportAddress) + std::string(after);
}

// The version figures shown in the window title, fixed for this release of the firmware pack.
std::string TitleVersionText() {
  char text[48];
  std::snprintf(text, sizeof text, "%d.%02d.%d  %d.%02d.%02d", 3, 0, 0, 2, 0, 20);
  return text;
}

}  // namespace

const std::string& MessageTable::operator[](int lang) const {
  if (lang < 0 || lang >= kLanguages) return text[kEnglish];
  return text[static_cast<std::size_t>(lang)];
}

const std::string_view kSupportAddress = "support@ostrel.example";

const std::string& Msg(const MessageTable& table) { return table[langue.load()]; }

// Short messages
const MessageTable Erreur = Table("ERREUR", "ERROR", "FEHLER");
const MessageTable MsgAttention = Table("ATTENTION !", "WARNING !", "ACHTUNG !");
const MessageTable MsgOui = Table("Oui", "Yes", "Ja");
const MessageTable MsgNon = Table("Non", "No", "Nein");
const MessageTable MsgNext = Table("Suite...", "Next...", "Weiter...");
const MessageTable MsgErreurOuvertureFichier =
    Table("Fichier introuvable.", "Cannot find file.", "Datei kann nicht gefunden werden.");
const MessageTable duree = Table("Durée", "Duration", "Dauer");
const MessageTable finOp = Table("\nFIN ... \n", "\nEND ... \n", "\nENDE ...\n");
const MessageTable BoutonFin = Table("FIN", "END", "ENDE");
const MessageTable procedure =
    Table("Procédure de mise à jour", "Update", "Vorgehensweise zum Upgrade ");
const MessageTable OpStop = Table("Transfert interrompu !\n Fermer l'application.",
                                  "Transfer interrupted !\n Close the application.",
                                  "Übertragung unterbrochen!\n Wiederholen.");
const MessageTable Titre =
    Table("Loader pour R.L 4093", "Loader for R.L 4093", "Loader für R.L 4093");
const MessageTable Mem1 = Table("Données", "Data", "Daten");
const MessageTable Mem2 = Table("Appli", "Appli", "Appli");
const MessageTable Mem3 = Table("Mesures", "Measure", "Messungen");
const MessageTable Mem4 = Table("Etape 1", "Step 1", "Schritt 1");
const MessageTable Mem5 = Table("Etape 2", "Step 2", "Schritt 2");
const MessageTable Mem6 = Table("Etape 3", "Step 3", "Schritt 3");
const MessageTable EraseF = Table("Effacement ...", "Erasing ...", "Wird gelöscht…");
const MessageTable WriteF = Table("Ecriture ...", "Writing ...", "Wird geschrieben…");
const MessageTable GoOp =
    Table("Mise à jour du R.L 4093 ...", "Upgrade of R.L 4093 ...", "Upgrade des R.L 4093 ...");
const MessageTable Aide = Table("Aide", "Help", "Hilfe");
const MessageTable Sortie = Table("Sortie", "Exit", "Verlassen");
// The German "About..." tooltip is the maker's own text, the same word as the exit tooltip.
const MessageTable About = Table("Au sujet de...", "About...", "Verlassen");
const MessageTable Clean = Table("Clean up pour PXT", "Clean up for PXT", "Clean up for PXT");
// The labels of the window's buttons, as the messages name them ("click on 'Sortir'").
const MessageTable BoutonSortir = Table("Sortir", "Exit", "Beenden");
const MessageTable BoutonNettoyage = Table("Nettoyage", "Clean-up", "Bereinigung");
const MessageTable BoutonAPropos = Table("À propos", "About", "Info");
const MessageTable FichierAide =
    Table("A lire avant installation.pdf", "RL 409x- Reading before install.pdf",
          "Vor der Installation lesen.pdf");
const MessageTable avert = Table("Ne pas débrancher le cordon USB.", "Do not disconnect USB cable.",
                                 "USB-Kabel nicht entfernen.");
const MessageTable suivresans = Table(" Suivre les instructions.\n", " Follow the instructions.\n",
                                      " Den Anweisungen folgen.\n");
const MessageTable deb_attente = Table("\r\nAttendre, s'il vous plait ...\r\n",
                                       "\r\nPlease wait ...\r\n", "\r\nBitte warten ...\r\n");
const MessageTable ValSNum =
    Table("Le numéro de série est ", "The serial number is ", "Der Seriennummer ist ");
const MessageTable ValModel = Table("Le modèle est ", "The model is ", "Das Modell ist ");
const MessageTable chargeAppli =
    Table(" - Brancher l'appareil au secteur via l'adaptateur secteur.\n",
          " - Connect the device to the power sector.\n",
          " - Schließen Sie das Gerät über das Netzteil an das Netz an\n");
const MessageTable fin_procedure =
    Table("Fin de la procédure de mise à jour", "End of the Update", "Ende der Update");

// Long messages
const MessageTable RecoAppli = Table(
    "Il est recommandé de fermer toutes les autres applications Windows le temps de la mise à "
    "jour.",
    "It's recommended to close all the other Windows applications during the update.",
    "Es wird empfohlen während des Updates alle anderen Windows-Anwendungen zu schließen. ");
const MessageTable BadOS = Table(
    "Le système d'exploitation de votre ordinateur est trop ancien pour faire fonctionner ce "
    "programme.",
    "The operating system of this computer is too old to handle an upgrade of your installation "
    "controller.",
    "Das Betriebssystem Ihres Computers ist zu alt um dieses Programm zu unterstützen.");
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
const MessageTable IdentUSB = Table(
    "L'appareil contient un identifiant USB ne lui permettant pas de fonctionner avec le logiciel "
    "PXT / Lumagraf",
    "The instrument contains an USB identifier who not runs with PXT / Lumagraf software.",
    "Das Gerät beinhaltet ein USB-Kennzeichen das nicht mit PXT / Lumagraf funktioniert. ");
const MessageTable Ident4092 = Table(
    "L'appareil contient un identifiant USB (R.L 4092) ne permettant pas de télécharger les "
    "firmwares",
    "The instrument contains an USB identifier (R.L 4092) who not allows to download the "
    "firmwares.",
    "Das Gerät enthält einen USB-Identifikator (R.L 4092), der es nicht erlaubt, die Firmwares "
    "herunterzuladen. ");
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
const MessageTable AvertUtil = Table(
    "Tous les résultats mémorisés dans l'appareil vont être définitivement effacés,\nle setup de "
    "l'appareil sera repositionné aux valeurs par défaut.\nVoulez-vous cependant lancer la mise à "
    "jour logicielle ?",
    "All results stored in the instrument will be definitivly deleted,\nthe setup will be move to "
    "default values.\nDo you want however to launch the software update ?",
    "Alle im Gerät gespeicherten Ergebnisse werden definitiv gelöscht, \ndas Geräte-Setup wird auf "
    "die Werkseinstellungen zurückgesetzt,\nMöchten Sie trotzdem das Firmware-Update starten?");
const MessageTable OpFin = Table(
    "L'opération s'est déroulée avec succès.\nDébrancher le cordon USB.\nL'appareil est prêt à "
    "fonctionner avec sa nouvelle version.",
    "Done with succes.\nDisconnect USB cable.\nThe R.L4093 is ready to run with the new version.",
    "Der Vorgang wurde mit Erfolg abgeschlossen.\nUSB-Kabel entfernen.\nDas Gerät ist nun bereit "
    "mit der neuen Firmware-Version zu arbeiten.");
const MessageTable MessageErreurMEMSD = Table(
    "La mémoire de mesures ne semble pas correctement configurée.\n Pour la configurer, allez dans "
    "la fonction SET-UP de l'appareil.",
    "The memory of measurement is not correctly configured.\n If you want to configure it, go to "
    "the SET-UP of the instrument.",
    "Der Messwertspeicher scheint nicht richtig konfiguriert zu sein.\n Wenn Sie ihn konfigurieren "
    "wollen in die SET-UP des Geräts gehen.");
const MessageTable DriverUSB =
    Table("Veuillez noter que les drivers USB sont disponibles dans le chemin suivant :\n",
          "Please note that the USB drivers are available in the following path :\n",
          "Die USB Treiber sind im folgendem Weg vorhanden :\n\n");
const MessageTable attente_1 =
    Table("Attendre, s'il vous plait ... \nNe pas débrancher le cordon USB. ",
          "Please wait ...  \nDo not disconnect USB cable.",
          "Bitte warten...  \nUSB-Kabel nicht entfernen.");
const MessageTable attente_fin = Table(
    "Attendre, s'il vous plait ... \n Ne pas débrancher le cordon USB.\n L'appareil est en cours "
    "de réinitialisation... ",
    "Please wait ...  \n Do not disconnect USB cable.\n The device is being reset...",
    "Bitte warten...  \n USB-Kabel nicht entfernen.\n Das Gerät wird zurückgesetzt... ");
const MessageTable Administrateur = Table(
    "Sous Windows-7 et suivant, vous devez exécuter le programme d'installation avec le profil "
    "Administrateur.",
    "Under Windows 7 and next, you must run the installation program with the Administrator "
    "profile. ",
    "Unter Windows 7 und höher, müssen Sie das Installationsprogramm mit dem Administrator-Profil "
    "laufen lassen.");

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
const MessageTable ImgVide =
    Table("le fichier est vide", "the file is empty", "die Datei ist leer");
const MessageTable ImgIllisible =
    Table("le fichier ne peut pas être lu en entier", "the file cannot be read whole",
          "die Datei kann nicht vollständig gelesen werden");
const MessageTable ImgElf = Table("ce n'est pas une image ELF valide",
                                  "it is not a valid ELF image", "es ist kein gültiges ELF-Abbild");
const MessageTable ImgElfTronque = Table("l'image ELF est tronquée", "the ELF image is truncated",
                                         "das ELF-Abbild ist abgeschnitten");
const MessageTable ImgSrec = Table("un enregistrement S est invalide ou le fichier est incomplet",
                                   "an S-record is invalid or the file is incomplete",
                                   "ein S-Record ist ungültig oder die Datei ist unvollständig");
const MessageTable ImgNul = Table("le fichier contient un octet nul", "the file holds a NUL byte",
                                  "die Datei enthält ein NUL-Byte");
const MessageTable ImgHorsFenetre =
    Table("une adresse est hors de la mémoire du co-processeur",
          "an address lies outside the co-processor's memory",
          "eine Adresse liegt außerhalb des Speichers des Koprozessors");
const MessageTable ImgSomme = Table("la somme du fichier ne correspond pas à la valeur attendue",
                                    "the file's sum differs from the expected value",
                                    "die Prüfsumme der Datei weicht vom erwarteten Wert ab");
const MessageTable ImgSha =
    Table("l'empreinte SHA-256 ne correspond pas à SHA256SUMS",
          "its SHA-256 differs from SHA256SUMS", "der SHA-256-Wert weicht von SHA256SUMS ab");
const MessageTable ImgShaAbsent =
    Table("absent de SHA256SUMS", "not listed in SHA256SUMS", "in SHA256SUMS nicht aufgeführt");
const MessageTable ImgCopie = Table("la copie à programmer diffère de l'image livrée",
                                    "the copy to be written differs from the delivered image",
                                    "die zu schreibende Kopie weicht vom gelieferten Abbild ab");
const MessageTable ModelInconnu = Table(
    "Le modèle de l'appareil n'a pas pu être lu ou n'est pas un R.L 4093.\nL'appareil ne sera pas "
    "mis à jour.",
    "The instrument's model could not be read or is not an R.L 4093.\nThe instrument will not be "
    "updated.",
    "Das Gerätemodell konnte nicht gelesen werden oder ist kein R.L 4093.\nDas Gerät wird nicht "
    "aktualisiert.");
const MessageTable BootNonVerifie = Table(
    "Attention : la version du bootloader n'a pas pu être lue ; le bootloader n'a été ni vérifié "
    "ni reprogrammé.",
    "Warning: the bootloader version could not be read; the bootloader was neither checked nor "
    "rewritten.",
    "Achtung: Die Bootloader-Version konnte nicht gelesen werden; der Bootloader wurde weder "
    "geprüft noch neu geschrieben.");

int LangueAppli(int panel, int control, int event, void* /*callbackData*/, int /*eventData1*/,
                int /*eventData2*/) {
  if (event != EVENT_COMMIT) return 0;
  SetCtrlVal(panel, PANEL_LANG_FR, 0);
  SetCtrlVal(panel, PANEL_LANG_EN, 0);
  SetCtrlVal(panel, PANEL_LANG_DE, 0);
  switch (control) {
    case PANEL_LANG_FR:
    case PANEL_FLAG_FR:
      langue = kFrench;
      break;
    case PANEL_LANG_EN:
    case PANEL_FLAG_EN:
      langue = kEnglish;
      break;
    case PANEL_LANG_DE:
    case PANEL_FLAG_DE:
      langue = kGerman;
      break;
    default:
      break;
  }
  // Only the three offered languages may index the tables; anything else is the default.
  if (langue < kFrench || langue > kGerman) langue = kEnglish;
  const int radio[] = {PANEL_LANG_FR, PANEL_LANG_EN, PANEL_LANG_DE};
  SetCtrlVal(panel, radio[langue.load()], 1);
  TradPanel();
  return 0;
}

void TradPanel() {
  const int panel = panel1.load();

  // A date that cannot be read is shown as the About box shows it, never as today's.
  std::string date = "----.--.--";
  int month = 0, day = 0, year = 0;
  if (GetFileDate(ProgramFilePath(), &month, &day, &year) == 0) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d.%02d.%02d", year, month, day);
    date = text;
  }
  const std::string title = Msg(Titre) + "  v" + TitleVersionText() + " Pack4 - " + date;
  SetPanelAttribute(panel, ATTR_TITLE, title);

  SetCtrlVal(panel, PANEL_DATA_CAPTION, Msg(Mem1));
  SetCtrlVal(panel, PANEL_APPLI_CAPTION, Msg(Mem2));
  SetCtrlVal(panel, PANEL_M16C_CAPTION, Msg(Mem3));
  SetCtrlVal(panel, PANEL_STEP1_CAPTION, Msg(Mem4));
  SetCtrlVal(panel, PANEL_STEP2_CAPTION, Msg(Mem5));
  SetCtrlVal(panel, PANEL_STEP3_CAPTION, Msg(Mem6));

  for (int led : {PANEL_STEP1_ERASE, PANEL_STEP2_ERASE, PANEL_STEP3_ERASE, PANEL_APPLI_ERASE,
                  PANEL_DATA_ERASE, PANEL_M16C_ERASE})
    SetCtrlAttribute(panel, led, ATTR_LABEL_TEXT, Msg(EraseF));
  for (int led : {PANEL_STEP1_WRITE, PANEL_STEP2_WRITE, PANEL_STEP3_WRITE, PANEL_APPLI_WRITE,
                  PANEL_DATA_WRITE, PANEL_M16C_WRITE})
    SetCtrlAttribute(panel, led, ATTR_LABEL_TEXT, Msg(WriteF));

  SetCtrlAttribute(panel, PANEL_UPGRADE, ATTR_LABEL_TEXT, Msg(GoOp));
  SetCtrlAttribute(panel, PANEL_CLEANUP, ATTR_LABEL_TEXT, Msg(BoutonNettoyage));
  SetCtrlAttribute(panel, PANEL_EXIT, ATTR_LABEL_TEXT, Msg(BoutonSortir));
  SetCtrlAttribute(panel, PANEL_ABOUT, ATTR_LABEL_TEXT, Msg(BoutonAPropos));
  SetCtrlAttribute(panel, PANEL_HELP, ATTR_LABEL_TEXT, Msg(Aide));

  SetCtrlToolTipAttribute(panel, PANEL_HELP, Msg(Aide));
  SetCtrlToolTipAttribute(panel, PANEL_EXIT, Msg(Sortie));
  SetCtrlToolTipAttribute(panel, PANEL_ABOUT, Msg(About));
  SetCtrlToolTipAttribute(panel, PANEL_CLEANUP, Msg(Clean));
}

}  // namespace rl
