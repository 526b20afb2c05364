#include "statistics_window.h"

#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include "results_table.h"

namespace qo {
namespace {

// One table with its copy button below it.
QWidget* make_page(QWidget* window, ResultsTable* table, const char* what, const QString& copy_text) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* view = new ResultsView(page);
    view->setObjectName(QStringLiteral("%1_view").arg(QLatin1String(what)));
    // Far more columns than the results table: each as wide as its heading and
    // figures, scrolled sideways rather than squeezed into the window. Measured
    // when rows arrive, not on every sort, so columns keep their place.
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(view, 1);

    auto* copy = new QPushButton(copy_text, page);
    copy->setObjectName(QStringLiteral("copy_%1").arg(QLatin1String(what)));
    copy->setFont(QFont(QStringLiteral("Arial"), 10));
    copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(copy, 0, Qt::AlignHCenter);

    connect_table(window, view, table, copy);
    view->resizeColumnsToContents();
    QObject::connect(table, &QAbstractItemModel::modelReset, view, &QTableView::resizeColumnsToContents);
    return page;
}

}  // namespace

QWidget* show_statistics_window(QWidget* parent, ResultsTable* statistics, ResultsTable* conditions) {
    auto* window = new QWidget(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("AOI Statistics"));
    window->resize(1000, 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);

    // Document mode draws no frame, and a lone tab hides the bar, so one table
    // shows as it did before there were tabs.
    auto* tabs = new QTabWidget(window);
    tabs->setObjectName(QStringLiteral("statistics_tabs"));
    tabs->setDocumentMode(true);
    tabs->setTabBarAutoHide(true);
    layout->addWidget(tabs);

    struct Tab {
        ResultsTable* table;
        QWidget* page;
        QString title;
    };
    const Tab pages[] = {
        {statistics, make_page(window, statistics, "statistics", QStringLiteral("Copy Statistics")),
         QStringLiteral("Statistics")},
        {conditions, make_page(window, conditions, "conditions", QStringLiteral("Copy Conditions")),
         QStringLiteral("Conditions")},
    };
    for (const Tab& tab : pages) tab.page->setParent(window);  // owned while out of the tabs
    const auto update_tabs = [tabs, pages] {
        int at = 0;
        for (const Tab& tab : pages) {
            const bool wanted = tab.table->column_count() > 0;
            const int index = tabs->indexOf(tab.page);
            if (wanted && index < 0)
                tabs->insertTab(at, tab.page, tab.title);
            else if (!wanted && index >= 0)
                tabs->removeTab(index);
            if (!wanted) tab.page->hide();
            at += wanted ? 1 : 0;
        }
    };
    for (const Tab& tab : pages)
        QObject::connect(tab.table, &QAbstractItemModel::modelReset, tabs, update_tabs);
    update_tabs();
    window->show();
    return window;
}

}  // namespace qo
