#include "HostText.h"

#include <HorlixPlatform/Platform.h>

#include <cstring>
#include <vector>

namespace hxhost {

struct CatalogueRow {
    const char *en;
    const char *de;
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
    {"not possible: %1", "nicht möglich: %1", "impossible : %1"},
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
    {"The undo journal cannot be read.", "Das Widerrufprotokoll kann nicht gelesen werden.",
     "Le journal d'annulation ne peut pas être lu."},
    {"Undo: %1 items restored.", "Widerrufen: %1 Objekte wiederhergestellt.", "Annulation : %1 éléments rétablis."},
    {"Undo: 1 item restored.", "Widerrufen: 1 Objekt wiederhergestellt.", "Annulation : 1 élément rétabli."},
    {"Not restored: %1 items.", "Nicht wiederhergestellt: %1 Objekte.", "Non rétablis : %1 éléments."},
    {"changed since", "seitdem geändert", "modifié depuis"},
    {"gone", "nicht mehr vorhanden", "disparu"},
    {"replaced", "ersetzt", "remplacé"},
    {"could not be written", "konnte nicht geschrieben werden", "n'a pas pu être écrit"},
    {"Preview", "Vorschau", "Aperçu"},
    {"Preview: %1 items would change.", "Vorschau: %1 Objekte würden geändert.",
     "Aperçu : %1 éléments seraient modifiés."},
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
};

namespace {

// The catalogue's column for the user's first language that has one; 0 (English) when none.
int Column()
{
    for (const std::string &language : hx::UserLanguages()) {
        std::string bare = language.substr(0, language.find('_'));
        if (bare == "en")
            return 0;
        if (bare == "de")
            return 1;
        if (bare == "fr")
            return 2;
    }
    return 0;
}

}  // namespace

std::string HostLanguage()
{
    static const char *codes[] = {"en", "de", "fr"};
    return codes[Column()];
}

std::string HostText(const char *english, std::initializer_list<std::string> args)
{
    const char *text = english;
    if (int column = Column(); column != 0) {
        for (const CatalogueRow &row : kCatalogue) {
            if (std::strcmp(row.en, english) == 0) {
                text = column == 1 ? row.de : row.fr;
                break;
            }
        }
    }
    std::vector<std::string> values(args);
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            size_t index = static_cast<size_t>(p[1] - '1');
            if (index < values.size())
                out += values[index];
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

namespace test {

// Every row, for the catalogue's own test.
std::vector<std::array<const char *, 3>> HostCatalogue()
{
    std::vector<std::array<const char *, 3>> rows;
    for (const CatalogueRow &row : kCatalogue)
        rows.push_back({row.en, row.de, row.fr});
    return rows;
}

}  // namespace test

}  // namespace hxhost
