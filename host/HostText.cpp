/*
 * Turns the host's English texts into the user's language, English, German or French, and fills in
 * their numbered placeholders. The English text itself is the key: callers pass it to HostText or
 * HostSays, which look it up in one table and fall back to English when it has no row. HostText
 * returns only the text to show. HostSays builds a message with an English and a shown wording,
 * and takes such messages as arguments, so both wordings carry through nested messages.
 * SystemError brings errno values into the same path.
 */
#include "HostText.h"

#include <HorlixPlatform/Platform.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hxhost {

// One text in each language. Placeholders go by number, so a translation may put them in its own
// order: the row for a crashed plug-in has %1 before %2 in English, but "%2 abgestürzt (%1)" in
// German. Several texts have a second row for a count of one, as with "1 item changed", because
// more than the number differs. A new language needs a field here, a number in Column, a code in
// HostLanguage, a choice in translated and a wider array in HostCatalogue.
struct CatalogueRow {
    // The English text, which is also the key. It has to equal the caller's text byte for byte,
    // down to double spaces and the space that ends a prompt; if only one of the two is reworded,
    // the text appears in English for everyone. How a literal is split over source lines makes no
    // difference, as the compiler joins the pieces: drawDialog writes its line of key hints in two
    // pieces, the row in one.
    const char *en;
    // The German text, chosen when Column gives 1. Quotation marks and spacing are part of each
    // translation, since filled puts in the bare values: a path that English sets in straight
    // quotes can stand in „%1“ here.
    const char *de;
    // The French text, chosen when Column gives 2. It may equal the English, as for "date", but
    // the row is still needed: without it German users would see "date" instead of "Datum". The
    // space French puts before a colon has to be written in the row.
    const char *fr;
};

// Add a row for every text the host shows; tests check that each language keeps the
// placeholders of its English text.
const CatalogueRow kCatalogue[] = {
    // Terminal driver: the menu.
    {"Contextual menu of %1:", "Kontextmenü von %1:", "Menu contextuel de %1 :"},
    {"Type a number and Return (Escape: choose nothing): ",
     "Nummer eingeben und Eingabetaste drücken (Escape: nichts wählen): ",
     "Tapez un numéro puis Entrée (Échap : ne rien choisir) : "},
    {"No such item. Type a number from 1 to %1: ", "Diesen Eintrag gibt es nicht. Nummer von 1 bis %1 eingeben: ",
     "Cet élément n'existe pas. Tapez un numéro de 1 à %1 : "},
    // Terminal driver: alerts.
    {"Stop", "Stopp", "Arrêt"},
    {"Note", "Hinweis", "Remarque"},
    {"Caution", "Achtung", "Attention"},
    {"Alert", "Warnung", "Alerte"},
    {"Return: %1", "Eingabetaste: %1", "Entrée : %1"},
    {"Return: %1, Escape: %2", "Eingabetaste: %1, Escape: %2", "Entrée : %1, Échap : %2"},
    // Terminal driver: the dialog.
    {"(choose one)", "(eines wählen)", "(choisissez-en un)"},
    {"date", "Datum", "date"},
    {"time", "Uhrzeit", "heure"},
    {"(disabled)", "(deaktiviert)", "(désactivé)"},
    {"Tab/Shift-Tab: move  Space: toggle or press  digits, arrows: edit a date  Return: OK  Escape: Cancel",
     "Tab/Umschalt-Tab: weiter  Leertaste: umschalten oder drücken  Ziffern, Pfeile: Datum ändern  "
     "Eingabetaste: OK  Escape: Abbrechen",
     "Tab/Maj-Tab : se déplacer  Espace : cocher ou appuyer  chiffres, flèches : modifier une date  "
     "Entrée : OK  Échap : Annuler"},
    {"not possible now", "jetzt nicht möglich", "impossible pour l'instant"},
    {"OK is not possible now", "OK ist jetzt nicht möglich", "OK n'est pas possible pour l'instant"},
    {"Cancel is not possible now", "Abbrechen ist jetzt nicht möglich", "Annuler n'est pas possible pour l'instant"},
    // Desktop driver.
    {"Time zone: %1", "Zeitzone: %1", "Fuseau horaire : %1"},
    // A command's progress and result ("Stop" is the alert's row above).
    {"%1 items changed", "%1 Objekte geändert", "%1 éléments modifiés"},
    {"1 item changed", "1 Objekt geändert", "1 élément modifié"},
    {"Time taken: %1", "Dauer: %1", "Durée : %1"},
    {"Stopping…", "Wird angehalten …", "Arrêt en cours…"},
    {"%1: changing dates", "%1: Datumsangaben werden geändert", "%1 : modification des dates"},
    {"Escape or Ctrl-C stops", "Escape oder Strg-C hält an", "Échap ou Ctrl-C arrête"},
    {"%1 changed the dates of %2 items", "%1 hat die Datumsangaben von %2 Objekten geändert",
     "%1 a modifié les dates de %2 éléments"},
    {"%1 changed the dates of 1 item", "%1 hat die Datumsangaben von 1 Objekt geändert",
     "%1 a modifié les dates de 1 élément"},
    {"%1 changed the dates of %2 items before it was stopped",
     "%1 hat die Datumsangaben von %2 Objekten geändert, bevor es angehalten wurde",
     "%1 a modifié les dates de %2 éléments avant d'être arrêté"},
    {"%1 changed the dates of 1 item before it was stopped",
     "%1 hat die Datumsangaben von 1 Objekt geändert, bevor es angehalten wurde",
     "%1 a modifié les dates de 1 élément avant d'être arrêté"},
    {"%1 changed no dates before it was stopped", "%1 hat keine Datumsangaben geändert, bevor es angehalten wurde",
     "%1 n'a modifié aucune date avant d'être arrêté"},
    {"%1 changed the dates of %2 items before an error stopped it",
     "%1 hat die Datumsangaben von %2 Objekten geändert, bevor ein Fehler es anhielt",
     "%1 a modifié les dates de %2 éléments avant qu'une erreur ne l'arrête"},
    {"%1 changed the dates of 1 item before an error stopped it",
     "%1 hat die Datumsangaben von 1 Objekt geändert, bevor ein Fehler es anhielt",
     "%1 a modifié les dates de 1 élément avant qu'une erreur ne l'arrête"},
    {"%1 remembered the dates of %2: created %3, modified %4",
     "%1 hat sich die Datumsangaben von %2 gemerkt: erstellt %3, geändert %4",
     "%1 a retenu les dates de %2 : création %3, modification %4"},
    // Undo and preview.
    {"Undo Last Touch", "Letzte Zeitstempeländerung widerrufen", "Annuler le dernier horodatage"},
    {"Put back the dates the last touch changed", "Die Datumsangaben von vor der letzten Zeitstempeländerung wiederherstellen",
     "Rétablir les dates d’avant le dernier horodatage"},
    {"Nothing to undo.", "Nichts zu widerrufen.", "Rien à annuler."},
    {"The last touch is still running: undo it once it has ended.",
     "Das letzte Touch läuft noch: widerrufen Sie es, wenn es beendet ist.",
     "Le dernier Touch est encore en cours : annulez-le une fois terminé."},
    {"The undo journal is damaged after %1 items: those were undone.",
     "Das Widerrufprotokoll ist nach %1 Objekten beschädigt: diese wurden widerrufen.",
     "Le journal d'annulation est endommagé après %1 éléments : ceux-ci ont été annulés."},
    {"Undo: %1 items restored.", "Widerrufen: %1 Objekte wiederhergestellt.", "Annulation : %1 éléments rétablis."},
    {"Undo: 1 item restored.", "Widerrufen: 1 Objekt wiederhergestellt.", "Annulation : 1 élément rétabli."},
    {"Not restored: 1 item.", "Nicht wiederhergestellt: 1 Objekt.", "Non rétabli : 1 élément."},
    {"Not restored: %1 items.", "Nicht wiederhergestellt: %1 Objekte.", "Non rétablis : %1 éléments."},
    {"changed since", "seitdem geändert", "modifié depuis"},
    {"gone", "nicht mehr vorhanden", "disparu"},
    {"replaced", "ersetzt", "remplacé"},
    {"could not be written", "konnte nicht geschrieben werden", "n'a pas pu être écrit"},
    {"Preview", "Vorschau", "Aperçu"},
    {"Preview: %1 items would change.", "Vorschau: %1 Objekte würden geändert.",
     "Aperçu : %1 éléments seraient modifiés."},
    {"Preview: 1 item would change.", "Vorschau: 1 Objekt würde geändert.", "Aperçu : 1 élément serait modifié."},
    {"Preview: no item would change.", "Vorschau: kein Objekt würde geändert.",
     "Aperçu : aucun élément ne serait modifié."},
    {"Item", "Objekt", "Élément"},
    {"Created", "Erstellt", "Créé"},
    {"Modified", "Geändert", "Modifié"},
    {"now", "jetzt", "actuel"},
    {"new", "neu", "nouveau"},
    {"Save List…", "Liste sichern …", "Enregistrer la liste…"},
    {"Close", "Schließen", "Fermer"},
    {"Cancel", "Abbrechen", "Annuler"},
    {"The first %1 items are shown.", "Die ersten %1 Objekte werden gezeigt.",
     "Les %1 premiers éléments sont affichés."},
    {"The list could not be saved.", "Die Liste konnte nicht gesichert werden.",
     "La liste n'a pas pu être enregistrée."},
    {"Undo", "Widerrufen", "Annuler"},
    // The host's lines about bundles that fail (the report keeps the English).
    {"error: %1", "Fehler: %1", "erreur : %1"},
    {"skipping plug-in %1: %2", "Plug-in %1 wird übergangen: %2", "module %1 ignoré : %2"},
    {"cannot run %1: %2", "%1 kann nicht ausgeführt werden: %2", "impossible d'exécuter %1 : %2"},
    {"no such bundle or folder (%1)", "kein solches Bundle und kein solcher Ordner (%1)",
     "ni bundle ni dossier de ce nom (%1)"},
    {"not a bundle folder nor a folder of bundles", "weder ein Bundle-Ordner noch ein Ordner mit Bundles",
     "ni un dossier de bundle ni un dossier de bundles"},
    {"cannot list the folder (%1)", "der Ordner kann nicht aufgelistet werden (%1)",
     "impossible de lister le dossier (%1)"},
    {"a folder with no *.plugin bundles in it", "ein Ordner ohne *.plugin-Bundles",
     "un dossier sans bundle *.plugin"},
    {"not a bundle: no Contents/Info.plist", "kein Bundle: keine Contents/Info.plist",
     "pas un bundle : pas de Contents/Info.plist"},
    {"its Contents/Info.plist is too large (%1 bytes; an Info.plist may have at most %2)",
     "seine Contents/Info.plist ist zu groß (%1 Byte; eine Info.plist darf höchstens %2 haben)",
     "son Contents/Info.plist est trop grand (%1 octets ; un Info.plist peut en avoir au plus %2)"},
    {"its path cannot be made into a URL", "aus seinem Pfad lässt sich keine URL bilden",
     "son chemin ne peut pas devenir une URL"},
    {"a malformed bundle: its Contents/Info.plist does not read as a bundle's",
     "ein fehlerhaftes Bundle: seine Contents/Info.plist ist nicht die eines Bundles",
     "un bundle mal formé : son Contents/Info.plist ne se lit pas comme celui d'un bundle"},
    {"registers no factory for the contextual-menu plug-in type",
     "registriert keine Factory für den Plug-in-Typ des Kontextmenüs",
     "n'enregistre aucune fabrique pour le type de module de menu contextuel"},
    {"factory %1", "Factory %1", "fabrique %1"},
    {"factory %1 (%2)", "Factory %1 (%2)", "fabrique %1 (%2)"},
    {"its executable cannot be loaded", "seine ausführbare Datei kann nicht geladen werden",
     "son exécutable ne peut pas être chargé"},
    {"%1: the executable has no function %2", "%1: die ausführbare Datei hat keine Funktion %2",
     "%1 : l'exécutable n'a pas de fonction %2"},
    {"%1 made no instance", "%1 hat keine Instanz erzeugt", "%1 n'a créé aucune instance"},
    {"%1 made an instance without an IUnknown interface table",
     "%1 hat eine Instanz ohne IUnknown-Schnittstellentabelle erzeugt",
     "%1 a créé une instance sans table d'interface IUnknown"},
    {"%1 refuses the contextual-menu interface (HRESULT %2)",
     "%1 verweigert die Kontextmenü-Schnittstelle (HRESULT %2)",
     "%1 refuse l'interface de menu contextuel (HRESULT %2)"},
    {"%1 answers with an incomplete contextual-menu interface table",
     "%1 antwortet mit einer unvollständigen Kontextmenü-Schnittstellentabelle",
     "%1 répond avec une table d'interface de menu contextuel incomplète"},
    {"the plug-in showed no sign of life for %1 s %2 and was ended",
     "das Plug-in zeigte %1 s lang %2 kein Lebenszeichen und wurde beendet",
     "le module n'a donné aucun signe de vie pendant %1 s %2 et a été arrêté"},
    {"the plug-in crashed (%1) %2", "das Plug-in ist %2 abgestürzt (%1)", "le module a planté (%1) %2"},
    {"the plug-in ended the process with status %1 %2", "das Plug-in hat den Prozess %2 mit Status %1 beendet",
     "le module a terminé le processus avec le code %1 %2"},
    {"the plug-in ended the process %1", "das Plug-in hat den Prozess %1 beendet", "le module a terminé le processus %1"},
    {"while loading", "beim Laden", "pendant le chargement"},
    {"while making its menu", "beim Aufbau seines Menüs", "pendant la création de son menu"},
    {"while running its command", "beim Ausführen seines Befehls", "pendant l'exécution de sa commande"},
    {"after its menu cycle", "nach seinem Menüdurchlauf", "après son cycle de menu"},
    {"a plug-in failed (see above)", "ein Plug-in ist fehlgeschlagen (siehe oben)", "un module a échoué (voir ci-dessus)"},
    {"%1 plug-ins failed (see above)", "%1 Plug-ins sind fehlgeschlagen (siehe oben)",
     "%1 modules ont échoué (voir ci-dessus)"},
    {"no plug-in could be loaded", "kein Plug-in konnte geladen werden", "aucun module n'a pu être chargé"},
    {"the desktop driver needs a display: $DISPLAY is not set or does not open",
     "der Desktop-Treiber braucht eine Anzeige: $DISPLAY ist nicht gesetzt oder lässt sich nicht öffnen",
     "le pilote de bureau a besoin d'un écran : $DISPLAY n'est pas défini ou ne s'ouvre pas"},
    {"the desktop driver could not be loaded: %1", "der Desktop-Treiber konnte nicht geladen werden: %1",
     "le pilote de bureau n'a pas pu être chargé : %1"},
    {"the terminal driver needs a terminal: %1", "der Terminal-Treiber braucht ein Terminal: %1",
     "le pilote de terminal a besoin d'un terminal : %1"},
    // Scripts that cannot be used.
    {"cannot read the script \"%1\": %2", "das Skript „%1“ kann nicht gelesen werden: %2",
     "impossible de lire le script « %1 » : %2"},
    {"the script \"%1\" is larger than %2 bytes", "das Skript „%1“ ist größer als %2 Byte",
     "le script « %1 » dépasse %2 octets"},
    {"the script \"%1\" does not parse: %2", "das Skript „%1“ lässt sich nicht lesen: %2",
     "le script « %1 » est illisible : %2"},
    {"the script \"%1\" does not fit the dialog: %2", "das Skript „%1“ passt nicht zum Dialog: %2",
     "le script « %1 » ne convient pas au dialogue : %2"},
    {"not valid JSON: %1", "kein gültiges JSON: %1", "JSON non valide : %1"},
    {"the key \"%1\" is given twice in one object", "der Schlüssel \"%1\" steht zweimal in einem Objekt",
     "la clé \"%1\" figure deux fois dans un même objet"},
    {"the script must be a JSON object with \"actions\"", "das Skript muss ein JSON-Objekt mit \"actions\" sein",
     "le script doit être un objet JSON avec \"actions\""},
    {"script", "Skript", "script"},
    {"action %1", "Aktion %1", "action %1"},
    {"\"preview\" must be true or false", "\"preview\" muss true oder false sein", "\"preview\" doit valoir true ou false"},
    {"\"actions\" must be an array", "\"actions\" muss ein Array sein", "\"actions\" doit être un tableau"},
    {"\"%1\" must be an array of poll numbers", "\"%1\" muss ein Array von Abfragenummern sein",
     "\"%1\" doit être un tableau de numéros d'interrogation"},
    {"\"%1\": poll numbers are integers from 1", "\"%1\": Abfragenummern sind ganze Zahlen ab 1",
     "\"%1\" : les numéros d'interrogation sont des entiers à partir de 1"},
    {"%1: \"signature\" must be a string of 4 characters", "%1: \"signature\" muss eine Zeichenkette aus 4 Zeichen sein",
     "%1 : \"signature\" doit être une chaîne de 4 caractères"},
    {"%1: \"signature\" \"%2\" is not 4 characters", "%1: \"signature\" \"%2\" hat nicht 4 Zeichen",
     "%1 : \"signature\" \"%2\" n'a pas 4 caractères"},
    {"%1: \"signature\" must be printable ASCII", "%1: \"signature\" muss aus druckbarem ASCII bestehen",
     "%1 : \"signature\" doit être en ASCII imprimable"},
    {"%1: \"id\" must be an integer", "%1: \"id\" muss eine ganze Zahl sein", "%1 : \"id\" doit être un entier"},
    {"%1: \"id\" is out of range", "%1: \"id\" liegt außerhalb des Bereichs", "%1 : \"id\" est hors limites"},
    {"%1: unknown field \"%2\"", "%1: unbekanntes Feld \"%2\"", "%1 : champ inconnu \"%2\""},
    {"%1: expected an object with \"id\"", "%1: erwartet wird ein Objekt mit \"id\"",
     "%1 : un objet avec \"id\" est attendu"},
    {"%1: no \"signature\" (give one here or at the top of the script)",
     "%1: keine \"signature\" (hier oder am Anfang des Skripts angeben)",
     "%1 : pas de \"signature\" (à donner ici ou en tête du script)"},
    {"%1: no \"id\"", "%1: keine \"id\"", "%1 : pas de \"id\""},
    {"%1: needs \"%2\", %3", "%1: braucht \"%2\", %3", "%1 : il faut \"%2\", %3"},
    {"a string", "eine Zeichenkette", "une chaîne"},
    {"a key name", "einen Tastennamen", "un nom de touche"},
    {"%1: expected an object with exactly one of \"click\", \"type\", \"key\", \"press\"",
     "%1: erwartet wird ein Objekt mit genau einem von \"click\", \"type\", \"key\", \"press\"",
     "%1 : un objet avec exactement un de \"click\", \"type\", \"key\", \"press\" est attendu"},
    {"%1: \"part\" must be a small integer, counted from 1", "%1: \"part\" muss eine kleine ganze Zahl sein, ab 1 gezählt",
     "%1 : \"part\" doit être un petit entier, compté à partir de 1"},
    {"%1: unknown key \"%2\" (known: %3)", "%1: unbekannte Taste \"%2\" (bekannt: %3)",
     "%1 : touche inconnue \"%2\" (connues : %3)"},
    {"%1: \"press\" must be \"ok\" or \"cancel\"", "%1: \"press\" muss \"ok\" oder \"cancel\" sein",
     "%1 : \"press\" doit valoir \"ok\" ou \"cancel\""},
    {"%1: unknown action \"%2\" (expected click, type, key, press)",
     "%1: unbekannte Aktion \"%2\" (erwartet: click, type, key, press)",
     "%1 : action inconnue \"%2\" (attendu : click, type, key, press)"},
    {"%1: comes after {\"press\": \"%2\"} in %3, which closes the dialog",
     "%1: folgt auf {\"press\": \"%2\"} in %3, das den Dialog schließt",
     "%1 : vient après {\"press\": \"%2\"} dans %3, qui ferme le dialogue"},
    // Script actions the dialog does not take (the platform's scripted driver says which).
    {"action %1: %2: %3", "Aktion %1: %2: %3", "action %1 : %2 : %3"},
    {"the control is gone", "das Steuerelement ist nicht mehr da", "le contrôle n'existe plus"},
    {"the %1 is hidden", "das Steuerelement „%1“ ist ausgeblendet", "le contrôle « %1 » est masqué"},
    {"the %1 is disabled", "das Steuerelement „%1“ ist deaktiviert", "le contrôle « %1 » est désactivé"},
    {"a %1 takes no typing (only date and time fields do)",
     "das Steuerelement „%1“ nimmt keine Eingabe an (nur Datums- und Zeitfelder)",
     "le contrôle « %1 » n'accepte pas de saisie (seuls les champs de date et d'heure)"},
    {"a %1 takes no keys (only date and time fields do)",
     "das Steuerelement „%1“ nimmt keine Tasten an (nur Datums- und Zeitfelder)",
     "le contrôle « %1 » n'accepte pas de touches (seuls les champs de date et d'heure)"},
    {"static text takes no clicks", "statischer Text nimmt keine Klicks an", "un texte statique n'accepte pas de clic"},
    {"a radio group needs a \"part\" (1 to %1)", "eine Optionsgruppe braucht ein \"part\" (1 bis %1)",
     "un groupe d'options a besoin d'un \"part\" (1 à %1)"},
    {"a %1 has no parts", "das Steuerelement „%1“ hat keine Teile", "le contrôle « %1 » n'a pas de parties"},
    {"the %1 has no part %2 (its parts are 1 to %3)", "das Steuerelement „%1“ hat keinen Teil %2 (Teile: 1 bis %3)",
     "le contrôle « %1 » n'a pas de partie %2 (parties : 1 à %3)"},
    {"the window has no such control", "das Fenster hat kein solches Steuerelement",
     "la fenêtre n'a pas ce contrôle"},
    {"unknown key", "unbekannte Taste", "touche inconnue"},
    {"no visible button issues this command", "keine sichtbare Schaltfläche löst diesen Befehl aus",
     "aucun bouton visible n'émet cette commande"},
    {"the button is disabled", "die Schaltfläche ist deaktiviert", "le bouton est désactivé"},
    {"push button", "Schaltfläche", "bouton"},
    {"check box", "Kontrollkästchen", "case à cocher"},
    {"radio group", "Optionsgruppe", "groupe d'options"},
    {"radio button", "Optionsfeld", "bouton radio"},
    {"date field", "Datumsfeld", "champ de date"},
    {"time field", "Zeitfeld", "champ d'heure"},
    {"static text", "statischer Text", "texte statique"},
    {"control", "Steuerelement", "contrôle"},
    // A --choose or --command the plug-in's menu does not have.
    {"no title given", "kein Titel angegeben", "aucun titre donné"},
    {"no menu item %1", "kein Menüeintrag %1", "aucun élément de menu %1"},
    {"%1 is a submenu, not a command", "%1 ist ein Untermenü, kein Befehl", "%1 est un sous-menu, pas une commande"},
    {"%1 is a command, not a submenu", "%1 ist ein Befehl, kein Untermenü", "%1 est une commande, pas un sous-menu"},
    {"no menu command with ID %1", "kein Menübefehl mit der ID %1", "aucune commande de menu d'ID %1"},
    // The command line.
    {"option %1 needs a value", "Option %1 braucht einen Wert", "l'option %1 a besoin d'une valeur"},
    {"option %1 takes no value", "Option %1 nimmt keinen Wert an", "l'option %1 ne prend pas de valeur"},
    {"option %1 given twice", "Option %1 zweimal angegeben", "option %1 donnée deux fois"},
    {"option %1 needs a path, not an empty value", "Option %1 braucht einen Pfad, keinen leeren Wert",
     "l'option %1 a besoin d'un chemin, pas d'une valeur vide"},
    {"option %1 needs a file, not an empty value", "Option %1 braucht eine Datei, keinen leeren Wert",
     "l'option %1 a besoin d'un fichier, pas d'une valeur vide"},
    {"option --keep-journals needs a number from 0 to 100000, not \"%1\"",
     "Option --keep-journals braucht eine Zahl von 0 bis 100000, nicht „%1“",
     "l'option --keep-journals a besoin d'un nombre de 0 à 100000, pas « %1 »"},
    {"option --command needs a command ID (a whole number), not \"%1\"",
     "Option --command braucht eine Befehls-ID (eine ganze Zahl), nicht „%1“",
     "l'option --command a besoin d'un ID de commande (un nombre entier), pas « %1 »"},
    {"option --phase-timeout needs a number of seconds above 0 and at most 86400, not \"%1\"",
     "Option --phase-timeout braucht eine Anzahl Sekunden über 0 und höchstens 86400, nicht „%1“",
     "l'option --phase-timeout a besoin d'un nombre de secondes supérieur à 0 et d'au plus 86400, pas « %1 »"},
    {"unknown driver \"%1\" (expected desktop, terminal or scripted)",
     "unbekannter Treiber „%1“ (erwartet: desktop, terminal oder scripted)",
     "pilote inconnu « %1 » (attendu : desktop, terminal ou scripted)"},
    {"unknown option \"%1\"", "unbekannte Option „%1“", "option inconnue « %1 »"},
    {"--undo takes no paths and no other command options", "--undo nimmt keine Pfade und keine anderen Befehlsoptionen an",
     "--undo ne prend ni chemin ni autre option de commande"},
    {"%1 and %2 exclude each other", "%1 und %2 schließen einander aus", "%1 et %2 s'excluent mutuellement"},
    {"--script is for the scripted driver, not --driver %1", "--script ist für den Skript-Treiber, nicht für --driver %1",
     "--script est pour le pilote scripté, pas pour --driver %1"},
    {"try horlix-host --help", "Hilfe: horlix-host --help", "essayez horlix-host --help"},
    // The selection and the report file.
    {"an empty path names no item", "ein leerer Pfad benennt kein Objekt", "un chemin vide ne désigne aucun élément"},
    {"\"%1\": %2", "„%1“: %2", "« %1 » : %2"},
    {"cannot refer to \"%1\" (File Manager status %2)", "auf „%1“ kann nicht verwiesen werden (File-Manager-Status %2)",
     "impossible de désigner « %1 » (statut du File Manager %2)"},
    {"cannot make an alias of \"%1\" (status %2)", "von „%1“ kann kein Alias erstellt werden (Status %2)",
     "impossible de créer un alias de « %1 » (statut %2)"},
    {"cannot add \"%1\" to the selection (Apple Event Manager status %2)",
     "„%1“ kann nicht zur Auswahl hinzugefügt werden (Apple-Event-Manager-Status %2)",
     "impossible d'ajouter « %1 » à la sélection (statut de l'Apple Event Manager %2)"},
    {"cannot make the selection list (Apple Event Manager status %1)",
     "die Auswahlliste kann nicht erstellt werden (Apple-Event-Manager-Status %1)",
     "impossible de créer la liste de sélection (statut de l'Apple Event Manager %1)"},
    {"cannot write the report file \"%1\": %2", "die Berichtsdatei „%1“ kann nicht geschrieben werden: %2",
     "impossible d'écrire le fichier de rapport « %1 » : %2"},
    // The undo journal.
    {"%1: %2", "%1: %2", "%1 : %2"},
    {"%1: not a folder private to this user", "%1: kein Ordner, der nur diesem Benutzer gehört",
     "%1 : pas un dossier privé de cet utilisateur"},
    {"neither $XDG_STATE_HOME nor $HOME names a folder", "weder $XDG_STATE_HOME noch $HOME benennt einen Ordner",
     "ni $XDG_STATE_HOME ni $HOME ne désigne un dossier"},
    {"the undo journal cannot be kept (%1): no date is changed",
     "das Widerrufprotokoll kann nicht geführt werden (%1): kein Datum wird geändert",
     "le journal d'annulation ne peut pas être tenu (%1) : aucune date n'est modifiée"},
    {"the undo journal %1 cannot be made (%2): no date is changed",
     "das Widerrufprotokoll %1 kann nicht angelegt werden (%2): kein Datum wird geändert",
     "le journal d'annulation %1 ne peut pas être créé (%2) : aucune date n'est modifiée"},
    {"the undo journal %1 cannot grow (%2): no further date is changed",
     "das Widerrufprotokoll %1 kann nicht wachsen (%2): kein weiteres Datum wird geändert",
     "le journal d'annulation %1 ne peut pas grandir (%2) : aucune autre date n'est modifiée"},
    {"not a journal of this user", "kein Protokoll dieses Benutzers", "pas un journal de cet utilisateur"},
    {"not an undo journal", "kein Widerrufprotokoll", "pas un journal d'annulation"},
    {"The undo journal cannot be read (%1).", "Das Widerrufprotokoll kann nicht gelesen werden (%1).",
     "Le journal d'annulation ne peut pas être lu (%1)."},
    // Desktop notifications that cannot be shown.
    {"no desktop notification: %1", "keine Desktop-Benachrichtigung: %1", "pas de notification de bureau : %1"},
    {"no undo in the notification: %1", "kein Widerrufen in der Benachrichtigung: %1",
     "pas d'annulation dans la notification : %1"},
    {"there is no session bus", "es gibt keinen Sitzungsbus", "il n'y a pas de bus de session"},
    {"libnotify did not start", "libnotify ist nicht gestartet", "libnotify n'a pas démarré"},
    {"the notification server refused it", "der Benachrichtigungsdienst hat sie abgelehnt",
     "le serveur de notifications l'a refusée"},
    {"its process did not start", "ihr Prozess ist nicht gestartet", "son processus n'a pas démarré"},
    {"the notification's process did not answer", "der Prozess der Benachrichtigung hat nicht geantwortet",
     "le processus de la notification n'a pas répondu"},
    {"the notification's process ended", "der Prozess der Benachrichtigung hat sich beendet",
     "le processus de la notification s'est terminé"},
    {"out of memory", "kein Speicher mehr frei", "mémoire épuisée"},
    // A system call's failure (the C library's English texts).
    {"No such file or directory", "Datei oder Verzeichnis nicht gefunden", "Aucun fichier ou dossier de ce nom"},
    {"Permission denied", "Keine Berechtigung", "Permission non accordée"},
    {"Operation not permitted", "Die Operation ist nicht erlaubt", "Opération non permise"},
    {"Not a directory", "Ist kein Verzeichnis", "N'est pas un dossier"},
    {"Is a directory", "Ist ein Verzeichnis", "Est un dossier"},
    {"Too many levels of symbolic links", "Zu viele Ebenen aus symbolischen Verknüpfungen",
     "Trop de niveaux de liens symboliques"},
    {"File name too long", "Der Dateiname ist zu lang", "Nom de fichier trop long"},
    {"Read-only file system", "Dateisystem nur lesbar", "Système de fichiers accessible en lecture seulement"},
    {"No space left on device", "Auf dem Gerät ist kein Speicherplatz mehr verfügbar",
     "Aucun espace disponible sur le périphérique"},
    {"Disk quota exceeded", "Der zugewiesene Plattenplatz ist überschritten", "Quota de disque dépassé"},
    {"File exists", "Die Datei existiert bereits", "Le fichier existe"},
    {"Input/output error", "Eingabe-/Ausgabefehler", "Erreur d'entrée/sortie"},
    {"Cannot allocate memory", "Nicht genügend Hauptspeicher verfügbar", "Impossible d'allouer de la mémoire"},
    // --help.
    {"usage: %1", "Aufruf: %1", "usage : %1"},
    {"Plays the file manager for contextual-menu plug-ins: loads the bundles, hands them PATH... as the selection, "
     "shows their menu, runs the chosen command and reports what happened.",
     "Spielt den Dateimanager für Kontextmenü-Plug-ins: lädt die Bundles, übergibt ihnen PATH... als Auswahl, "
     "zeigt ihr Menü, führt den gewählten Befehl aus und berichtet, was geschah.",
     "Joue le rôle du gestionnaire de fichiers pour les modules de menu contextuel : charge les bundles, leur "
     "donne PATH... comme sélection, montre leur menu, exécute la commande choisie et rend compte de ce qui "
     "s'est passé."},
    {"a plug-in bundle (*.plugin) or a folder of bundles; repeatable (default: $HORLIX_PLUGIN_PATH, colon-separated, "
     "else the installed folder)",
     "ein Plug-in-Bundle (*.plugin) oder ein Ordner mit Bundles; wiederholbar (Vorgabe: $HORLIX_PLUGIN_PATH, durch "
     "Doppelpunkte getrennt, sonst der installierte Ordner)",
     "un bundle de module (*.plugin) ou un dossier de bundles ; répétable (par défaut : $HORLIX_PLUGIN_PATH, "
     "séparé par des deux-points, sinon le dossier installé)"},
    {"the menu item to choose, one title per menu level, repeatable: --choose \"Touch\" --choose \"Touch...\" "
     "(titles are matched exactly)",
     "der zu wählende Menüeintrag, ein Titel pro Menüebene, wiederholbar: --choose \"Touch\" --choose \"Touch...\" "
     "(Titel müssen genau passen)",
     "l'élément de menu à choisir, un titre par niveau de menu, répétable : --choose \"Touch\" --choose "
     "\"Touch...\" (les titres doivent correspondre exactement)"},
    {"the menu command to choose by its command ID, whatever its title (titles follow the user's language and carry "
     "dates)",
     "der zu wählende Menübefehl, nach seiner Befehls-ID, gleich mit welchem Titel (Titel folgen der Sprache des "
     "Benutzers und enthalten Datumsangaben)",
     "la commande de menu à choisir par son ID de commande, quel que soit son titre (les titres suivent la langue "
     "de l'utilisateur et portent des dates)"},
    {"show the menu and choose nothing", "das Menü zeigen und nichts wählen", "montrer le menu sans rien choisir"},
    {"the user's actions for the dialog, as JSON (\"-\": standard input)",
     "die Aktionen des Benutzers im Dialog, als JSON (\"-\": Standardeingabe)",
     "les actions de l'utilisateur dans le dialogue, en JSON (\"-\" : entrée standard)"},
    {"desktop, terminal or scripted (default: scripted with --script, else desktop when $DISPLAY opens, else "
     "terminal when standard input is one, else scripted)",
     "desktop, terminal oder scripted (Vorgabe: scripted mit --script, sonst desktop, wenn sich $DISPLAY öffnen "
     "lässt, sonst terminal, wenn die Standardeingabe ein Terminal ist, sonst scripted)",
     "desktop, terminal ou scripted (par défaut : scripted avec --script, sinon desktop si $DISPLAY s'ouvre, sinon "
     "terminal si l'entrée standard en est un, sinon scripted)"},
    {"write the JSON-lines report to FILE (\"-\": standard error; default: standard error, except when it is a "
     "terminal and no script runs)",
     "den Bericht als JSON-Zeilen in FILE schreiben (\"-\": Standardfehlerausgabe; Vorgabe: Standardfehlerausgabe, "
     "außer wenn sie ein Terminal ist und kein Skript läuft)",
     "écrire le rapport en lignes JSON dans FILE (\"-\" : sortie d'erreur ; par défaut : sortie d'erreur, sauf "
     "si c'est un terminal et qu'aucun script ne tourne)"},
    {"end a plug-in that shows no sign of life this long while loading, making its menu or running its command, "
     "unless a person is being asked something (default 60)",
     "ein Plug-in beenden, das beim Laden, beim Aufbau seines Menüs oder beim Ausführen seines Befehls so lange "
     "kein Lebenszeichen gibt, außer während eine Person gefragt wird (Vorgabe 60)",
     "arrêter un module qui ne donne aucun signe de vie pendant cette durée lors du chargement, de la création de "
     "son menu ou de l'exécution de sa commande, sauf si une personne est interrogée (60 par défaut)"},
    {"preview: run the command with the dates recorded, not written, and list every item that would change "
     "(nothing on disk changes)",
     "Vorschau: den Befehl ausführen, die Datumsangaben nur aufzeichnen, nicht schreiben, und jedes Objekt "
     "auflisten, das sich ändern würde (auf der Festplatte ändert sich nichts)",
     "aperçu : exécuter la commande en notant les dates sans les écrire, et lister chaque élément qui serait "
     "modifié (rien ne change sur le disque)"},
    {"put back the dates the last command wrote (again: the one before)",
     "die Datumsangaben wiederherstellen, die der letzte Befehl geschrieben hat (erneut: die des Befehls davor)",
     "rétablir les dates écrites par la dernière commande (à nouveau : celle d'avant)"},
    {"undo journals kept, one per command (default 10; 0: no journal, no undo)",
     "aufbewahrte Widerrufprotokolle, eines pro Befehl (Vorgabe 10; 0: kein Protokoll, kein Widerrufen)",
     "journaux d'annulation conservés, un par commande (10 par défaut ; 0 : aucun journal, aucune annulation)"},
    {"show this text", "diesen Text zeigen", "afficher ce texte"},
    {"show the version", "die Version zeigen", "afficher la version"},
    {"$HORLIX_HOST_OPTIONS, one option or value a line, is read before the command line's options.",
     "$HORLIX_HOST_OPTIONS, eine Option oder ein Wert pro Zeile, wird vor den Optionen der Befehlszeile gelesen.",
     "$HORLIX_HOST_OPTIONS, une option ou une valeur par ligne, est lu avant les options de la ligne de commande."},
    {"Standard output carries the plug-in's console lines only.",
     "Die Standardausgabe enthält nur die Konsolenzeilen des Plug-ins.",
     "La sortie standard ne porte que les lignes de console du module."},
    {"Exit status:", "Rückgabewert:", "Code de sortie :"},
    {"the menu cycle ran (a cancelled or failed command included)",
     "der Menüdurchlauf ist gelaufen (auch mit einem abgebrochenen oder fehlgeschlagenen Befehl)",
     "le cycle de menu s'est déroulé (commande annulée ou échouée comprise)"},
    {"bad options", "falsche Optionen", "options incorrectes"},
    {"a path names nothing, or the selection could not be made",
     "ein Pfad benennt nichts, oder die Auswahl konnte nicht erstellt werden",
     "un chemin ne désigne rien, ou la sélection n'a pas pu être créée"},
    {"the script cannot be read or does not parse, or an action does nothing in the dialog",
     "das Skript kann nicht gelesen werden oder lässt sich nicht lesen, oder eine Aktion bewirkt im Dialog nichts",
     "le script ne peut pas être lu ou est illisible, ou une action ne fait rien dans le dialogue"},
    {"the report cannot be written; no terminal for --driver terminal; no display for --driver desktop; the desktop "
     "driver's module cannot be loaded;",
     "der Bericht kann nicht geschrieben werden; kein Terminal für --driver terminal; keine Anzeige für --driver "
     "desktop; das Modul des Desktop-Treibers kann nicht geladen werden;",
     "le rapport ne peut pas être écrit ; pas de terminal pour --driver terminal ; pas d'écran pour --driver "
     "desktop ; le module du pilote de bureau ne peut pas être chargé ;"},
    {"--undo: the last touch still runs, or its journal cannot be read",
     "--undo: die letzte Zeitstempeländerung läuft noch, oder ihr Protokoll kann nicht gelesen werden",
     "--undo : le dernier horodatage est encore en cours, ou son journal ne peut pas être lu"},
    {"a plug-in's process crashed, ended unexpectedly or did not finish in time (the other plug-ins still ran)",
     "der Prozess eines Plug-ins ist abgestürzt, unerwartet beendet oder nicht rechtzeitig fertig geworden (die "
     "anderen Plug-ins liefen trotzdem)",
     "le processus d'un module a planté, s'est terminé de façon inattendue ou n'a pas fini à temps (les autres "
     "modules ont tout de même tourné)"},
};

namespace {

// The catalogue's column for the user's first language that has one; 0 (English) when none.
int Column()
{
    // The user's order of preference decides, not the order of the columns. With es_ES, fr_FR,
    // de_DE the Spanish entry matches nothing and is passed over, the French one returns 2, and
    // the German one is not looked at. The list is asked for again on each call and nothing is
    // remembered here.
    for (const std::string &language : hx::UserLanguages()) {
        // Keeps what stands before the underscore, so "de_AT" and "de_DE" both become "de". A
        // plain "fr" has no underscore: find then returns npos, and substr takes the whole string,
        // so this needs no case of its own.
        std::string bare = language.substr(0, language.find('_'));
        // English needs its own test although 0 is also the fallback. For a user with en_US before
        // de_DE the search has to stop here; without this line it would go on and return German.
        if (bare == "en")
            return 0;
        // These numbers are shared knowledge: HostLanguage uses them as an index into its codes,
        // and translated uses them to pick a field of the row. They have to change together in all
        // three places.
        if (bare == "de")
            return 1;
        // The whole language part is compared, not just its beginning, so a longer code that
        // happens to start with the same letters, such as "fry", is not taken for French.
        if (bare == "fr")
            return 2;
    }
    // Reached when the list is empty or none of its languages has a column. A user with only es_ES
    // thus gets the English texts.
    return 0;
}

}  // namespace

// Gives the language the host's texts appear in, which need not be the one the user asked for
// first: "de_AT" gives "de", and a list with only "es_ES" gives "en". It goes through the same
// Column as the lookup, so the code and the texts agree as long as the user's list stays the same.
std::string HostLanguage()
{
    // The position of each code is the number Column returns for it: 0, 1, 2. A language added to
    // Column without an entry here would make the index below run past the end of the array.
    static const char *codes[] = {"en", "de", "fr"};
    return codes[Column()];
}

namespace {

// Finds the text for the user's language and leaves the placeholders in it for filled. The result
// is either a string of the catalogue, which lasts as long as the program, or the pointer that was
// passed in, which lasts only as long as the caller's text. Both callers here use it up at once.
const char *translated(const char *english)
{
    // Column 0 skips the search: the key is already the English text. From here on column is 1 or
    // 2, so the choice below needs to tell only these two apart.
    if (int column = Column(); column != 0) {
        // Rows are tried from the top and the first match wins, so a second row with the same
        // English text would have no effect. This is why a text used in two places, like "Stop"
        // for an alert and for a running command, has a single row and has to suit both uses in
        // each language.
        for (const CatalogueRow &row : kCatalogue)
            if (std::strcmp(row.en, english) == 0)
                return column == 1 ? row.de : row.fr;
    }
    // A text without a row is shown in English with its placeholders still filled in, so a
    // forgotten translation costs the user the language but not the message. Nothing reports the
    // gap at run time.
    return english;
}

// Replaces placeholders in a single pass over the text. Inserted values go to the output and are
// not scanned again, so a file named "%2" put in for %1 stays "%2" and does not pull in the next
// value. Replacing %1, then %2, in the finished string would break this. The same placeholder may
// stand in a text more than once and gets the same value each time.
std::string filled(const char *text, const std::vector<std::string> &values)
{
    std::string out;
    // Stops at the terminating zero, so an empty text gives an empty string. Going byte by byte
    // does not harm UTF-8 text: the bytes of a multi-byte character all have their high bit set
    // and cannot be mistaken for '%' or a digit.
    for (const char *p = text; *p; ++p) {
        // Looking at p[1] stays within the string even when '%' is its last character: p[1] is
        // then the terminating zero, which fails the comparison with '1'. Such a '%', and one
        // followed by anything but 1 to 9, is copied as an ordinary character, so "100%" needs no
        // escaping.
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            // Placeholders count from 1 and the values from 0, so "%3" takes values[2].
            size_t index = static_cast<size_t>(p[1] - '1');
            // A placeholder with no value disappears instead of showing as "%2": the text "%1: %2"
            // with the single value "a" gives "a: ". Values that no placeholder asks for are
            // ignored.
            if (index < values.size())
                out += values[index];
            // Steps onto the digit, and the loop's own step then goes past it. Only one digit
            // belongs to a placeholder, so "%12" means the first value followed by a "2", and a
            // text can have at most nine different values.
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

// For texts that go straight to the person, such as the terminal driver's prompts and notes, where
// no English wording has to be kept. The values go in as they are, neither translated nor escaped.
// The caller does that first, as runAlert does when it passes button titles through
// hx::VisibleText, or a translated "Cancel", into the "Return: %1, Escape: %2" line.
std::string HostText(const char *english, std::initializer_list<std::string> args)
{
    // The text is translated first and filled second. The other way round, the filled-in text,
    // with a file name in it for example, would match no row.
    return filled(translated(english), std::vector<std::string>(args));
}

// Lets callers write the arguments in braces, as BuildSelection does with a path and a status
// number. Each element becomes a HostMessage of its own, so plain strings and finished messages
// can be mixed in one list.
HostMessage HostSays(const char *english, std::initializer_list<HostMessage> args)
{
    // Naming the vector type picks the overload below. Passing args on unchanged would match this
    // function again and recurse without end.
    return HostSays(english, std::vector<HostMessage>(args));
}

// Builds both wordings of a message side by side. Because arguments are messages too, a reason
// that has its own translation, such as SystemError's, is put into the English sentence in English
// and into the shown one in the user's language. A plain translated string as an argument would
// bring the user's language into the English wording.
HostMessage HostSays(const char *english, const std::vector<HostMessage> &args)
{
    std::vector<std::string> englishArgs, shownArgs;
    // The two lists grow together, so a given index means the same argument in both. That lets %1
    // name the same thing in each wording, even where the translation places it elsewhere in the
    // sentence.
    for (const HostMessage &a : args) {
        englishArgs.push_back(a.english);
        shownArgs.push_back(a.shown);
    }
    HostMessage m;
    // The key serves directly as the English template, with no lookup, so this wording does not
    // depend on the user's languages.
    m.english = filled(english, englishArgs);
    // For a German user, the key "%1: %2" inside quotes and SystemError(ENOENT) show how the two
    // differ: english ends in "No such file or directory", while shown has the path in „ “ and
    // ends in "Datei oder Verzeichnis nicht gefunden". For an English user both calls to filled
    // use the same template.
    m.shown = filled(translated(english), shownArgs);
    return m;
}

// Words an errno value in both languages. It takes the number as an argument and does not read
// errno itself, so a caller can save the value right after the failed call, before another library
// call overwrites it.
HostMessage SystemError(int err)
{
    // The usual file errors are spelled out here instead of being taken from strerror, because the
    // wording is the key into the catalogue. strerror's text can vary with the C library and the
    // process's locale, and a differing text would find no row. The literals below each have a
    // row, and have to be changed together with it.
    switch (err) {
    case ENOENT: return HostSays("No such file or directory");
    // This and the next case stay apart because they mean different things: EACCES is about the
    // permissions on a file or folder, while EPERM refuses the operation itself, for instance to
    // someone who does not own the file.
    case EACCES: return HostSays("Permission denied");
    case EPERM: return HostSays("Operation not permitted");
    case ENOTDIR: return HostSays("Not a directory");
    case EISDIR: return HostSays("Is a directory");
    case ELOOP: return HostSays("Too many levels of symbolic links");
    // BuildSelection does not come here with this value. It leaves ENAMETOOLONG out and gives the
    // File Manager's status instead, since lstat's limit on the length is not the reason the File
    // Manager refused the path.
    case ENAMETOOLONG: return HostSays("File name too long");
    case EROFS: return HostSays("Read-only file system");
    case ENOSPC: return HostSays("No space left on device");
    // Differs from ENOSPC in that the device may still have room: it is the user's own share that
    // is used up.
    case EDQUOT: return HostSays("Disk quota exceeded");
    case EEXIST: return HostSays("File exists");
    case EIO: return HostSays("Input/output error");
    case ENOMEM: return HostSays("Cannot allocate memory");
    // Other errors keep the C library's wording and are not looked up, so adding a row to the
    // catalogue does not translate them; they need a case above as well. The text is copied into a
    // string at once because a later call to strerror may overwrite its buffer.
    default: return HostMessage(std::string(strerror(err)));
    }
}

namespace test {

// Every row, for the catalogue's own test.
std::vector<std::array<const char *, 3>> HostCatalogue()
{
    // Holds pointers into the catalogue, not copies of the texts. They stay valid for the whole
    // run, since the catalogue is a constant at namespace scope filled with string literals.
    std::vector<std::array<const char *, 3>> rows;
    // The order within each array is that of Column's numbers: 0 English, 1 German, 2 French. The
    // rows keep their order in the catalogue, so an index in the result leads back to the row it
    // came from.
    for (const CatalogueRow &row : kCatalogue)
        rows.push_back({row.en, row.de, row.fr});
    return rows;
}

}  // namespace test

}  // namespace hxhost
