/*
 * Turns the outcome of a batch run into the texts shown after it: a sentence of counts, a line for
 * each document not saved, the guide pane's text, a completion message and a label for each
 * document's row of results. RunCountsSentence and NotStoredLines are the parts; GuideTextAfter
 * puts the counts before the Back and Exit advice and the lines after it, and
 * CompletionMessageAfter gives the counts and lines alone. Documents left out because the run was
 * stopped share one line instead of one each.
 */
#include "ui/run_report.h"

#include <QFileInfo>

namespace {

QString Q(const std::wstring& text) {
    return QString::fromStdWString(text);
}

QString NameOf(const std::wstring& path) {
    return QFileInfo(Q(path)).fileName();
}

// "1 document was" / "3 documents were".
QString Documents(int count, const char* singularVerb, const char* pluralVerb) {
    // The count picks the verb: 1 gives "1 document was", 3 gives "3 documents were".
    return count == 1 ? QStringLiteral("1 document %1").arg(QLatin1String(singularVerb))
                      : QStringLiteral("%1 documents %2").arg(count).arg(QLatin1String(pluralVerb));
}

}  // namespace

bool RunWentWhole(const engine::BatchOutcome& outcome) {
    return !outcome.aborted && outcome.AllStoredWhole();
}

QString RunCountsSentence(const engine::BatchOutcome& outcome) {
    QString text = outcome.aborted ? QStringLiteral("The repair was stopped. ") : QString();
    // With nothing saved the sentence ends here and no losses are mentioned; rows alone choose the
    // singular.
    if (outcome.stored == 0) {
        text += outcome.rows == 1 ? QStringLiteral("The document was not repaired.")
                                  : QStringLiteral("No document was repaired.");
        return text;
    }
    // The verb follows both counts: 1 of 3 gives "1 of 3 documents was repaired and saved", and 1
    // of 1 gives "1 of 1 document was".
    text += QStringLiteral("%1 of %2 %3 repaired and saved")
                .arg(outcome.stored)
                .arg(outcome.rows)
                .arg(outcome.rows == 1     ? QStringLiteral("document was")
                     : outcome.stored == 1 ? QStringLiteral("documents was")
                                           : QStringLiteral("documents were"));
    if (outcome.storedWithLosses > 0) {
        // 2 saved, both with losses, gives ", all with losses"; 5 saved, 2 with losses, gives ", 2
        // of them with losses", and each then gets " (see the log)".
        if (outcome.storedWithLosses == outcome.stored) {
            text += outcome.stored == 1 ? QStringLiteral(" with losses")
                                        : QStringLiteral(", all with losses");
        } else {
            text += QStringLiteral(", %1 of them with losses").arg(outcome.storedWithLosses);
        }
        text += QStringLiteral(" (see the log)");
    }
    return text + u'.';
}

QStringList NotStoredLines(const engine::BatchOutcome& outcome) {
    QStringList lines;
    QStringList leftOut;
    for (const engine::DocumentOutcome& document : outcome.documents) {
        if (document.result.stored) {
            continue;
        }
        // Stopped documents are gathered and reported after the lines for other reasons.
        if (document.result.reason == engine::NotStoredReason::Stopped) {
            leftOut << NameOf(document.path);
            continue;
        }
        lines << QStringLiteral("%1 was not repaired: %2.")
                     .arg(NameOf(document.path), Q(engine::NotStoredText(document.result.reason)));
    }
    // A single stopped document keeps the same wording as the other reasons.
    if (leftOut.size() == 1) {
        lines << QStringLiteral("%1 was not repaired: %2.")
                     .arg(leftOut.front(),
                          Q(engine::NotStoredText(engine::NotStoredReason::Stopped)));
    } else if (leftOut.size() > 1) {
        lines << QStringLiteral("%1 not repaired: the run was stopped before their turn.")
                     .arg(Documents(int(leftOut.size()), "was", "were"));
    }
    return lines;
}

QString GuideTextAfter(const engine::BatchOutcome& outcome) {
    QString text = RunCountsSentence(outcome) +
                   QStringLiteral(
                       " Click Back to go back to main window for repairing more file(s) or "
                       "click Exit to quit the application.");
    for (const QString& line : NotStoredLines(outcome)) {
        text += u'\n' + line;
    }
    return text;
}

QString CompletionMessageAfter(const engine::BatchOutcome& outcome) {
    QStringList lines = NotStoredLines(outcome);
    lines.prepend(RunCountsSentence(outcome));
    return lines.join(u'\n');
}

QString ResultLabel(const engine::DocumentOutcome& document) {
    const engine::RepairResult& result = document.result;
    if (result.stored) {
        // A saved document is named by its repaired copy's path, and it counts as having losses
        // when its losses line is not empty.
        return NameOf(result.storedPath) + (result.lossesLine.empty()
                                                ? QStringLiteral(": repaired")
                                                : QStringLiteral(": repaired with losses"));
    }
    return NameOf(document.path) + QStringLiteral(": not repaired, ") +
           Q(engine::NotStoredText(result.reason));
}
