#include "statistics_window.h"

#include <QFont>
#include <QHeaderView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "results_table.h"

namespace qo {

QWidget* show_statistics_window(QWidget* parent, ResultsTable* table) {
    auto* window = new QWidget(parent, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("AOI Statistics"));
    window->resize(1000, 420);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* view = new ResultsView(window);
    view->setObjectName(QStringLiteral("statistics_view"));
    // Far more columns than the results table: each as wide as its heading and
    // figures, scrolled sideways rather than squeezed into the window. Measured
    // when rows arrive, not on every sort, so columns keep their place.
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(view, 1);

    auto* copy = new QPushButton(QStringLiteral("Copy Statistics"), window);
    copy->setObjectName(QStringLiteral("copy_statistics"));
    copy->setFont(QFont(QStringLiteral("Arial"), 10));
    copy->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(copy, 0, Qt::AlignHCenter);

    connect_table(window, view, table, copy);
    view->resizeColumnsToContents();
    QObject::connect(table, &QAbstractItemModel::modelReset, view, &QTableView::resizeColumnsToContents);
    window->show();
    return window;
}

}  // namespace qo
