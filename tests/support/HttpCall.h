/*
 * Sends one HTTP request, with an optional bearer token, content type and extra headers, then runs
 * a local event loop until the reply finishes or 30 seconds pass. It returns the status, body and
 * content type as an HttpAnswer, which callers read as JSON through json() and error().
 */
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

// One HTTP request, waited for (at most 30 s), for the tests of the web view.
struct HttpAnswer
{
    int status = 0; // 0: no answer
    QByteArray body;
    QByteArray contentType;
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
    // Empty when the body is not a JSON object or has no string "error" field.
    QString error() const { return json().object().value(QStringLiteral("error")).toString(); }
};

inline HttpAnswer httpCall(const QByteArray &method, const QString &url,
                           const QByteArray &body = {}, const QByteArray &token = {},
                           const QByteArray &contentType = {},
                           const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl::fromEncoded(url.toLatin1())};
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    for (const auto &[key, value] : headers)
        request.setRawHeader(key, value);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the timer quits the loop first, isFinished() below is false and the answer keeps status 0
    // and an empty body.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer;
    if (reply->isFinished()) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    }
    reply->deleteLater();
    return answer;
}
