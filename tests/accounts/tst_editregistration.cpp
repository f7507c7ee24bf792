#include "AppFixture.h"
#include "accounts/AccountForm.h"
#include "accounts/EditRegistrationClass.h"
#include "accounts_testkit.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonArray>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

namespace {
// The stored profile of participant 41, as GetUserById returns it.
QJsonObject storedProfile()
{
    return {{"Id", 41},
            {"FirstName", "Ann"},
            {"MiddleInitial", "Q"},
            {"LastName", "Lee"},
            {"Email", "ann.lee@clinic.org"},
            {"Password", "stored-secret"},
            {"Address1", "12 Elm Street"},
            {"Address2", "Suite 4"},
            {"City", "Springfield"},
            {"ZipCode", "62704"},
            {"OfficePhone", "2175550143"},
            {"CountryId", 200},   // USA
            {"StateId", 103},     // California
            {"OtherState", QJsonValue::Null},
            {"DegreeId", 1},      // MD
            {"OtherDegree", ""},
            {"SpecialtyId", 22},  // Endocrinology
            {"OtherSpecialty", QJsonValue::Null},
            {"PracticingTypeId", 300},  // Physician
            {"OtherPracticingType", ""},
            {"AffiliationId", 401},     // Hospital
            {"OtherAffiliation", ""}};
}

QByteArray profileBody(const QJsonObject &p) { return QJsonDocument(QJsonObject{{"profile", p}}).toJson(QJsonDocument::Compact); }

QJsonObject with(QJsonObject o, const QString &key, const QJsonValue &v)
{
    o.insert(key, v);
    return o;
}
}

class TestEditRegistration : public QObject {
    Q_OBJECT

    // The profile form of participant 41 over a scripted network, its answers in.
    struct Edit {
        AppFixture f;
        explicit Edit(const QJsonObject &profile = storedProfile(), const QString &platform = "ipad",
                      const QByteArray &options = kit::optionsBody())
            : f(platform)
        {
            App::getInstance()->session()._profileObj.profileId = 41;
            App::getInstance()->session()._profileObj.id = 41;
            App::getInstance()->session()._profileObj.email = "ann.lee@clinic.org";
            App::getInstance()->session()._profileObj.firstName = "Ann ";
            App::getInstance()->session()._profileObj.middleName = "Q ";
            App::getInstance()->session()._profileObj.lastName = "Lee";
            f.net()->on("api/Profile/GetUserById/41", 200, profileBody(profile));
            f.net()->on("api/Profile/GetOptions", 200, options);
            f.app()->changeScreen("EDITSIGNUP");
            f.settle();
        }
        EditRegistrationClass *screen() const { return qobject_cast<EditRegistrationClass *>(f.app()->currentScreen()); }
        QString chosen(const QString &combo) const { return screen()->combo(combo)->selectedLabel(); }
        QString error() const { return f.text("lbErrorText"); }
        // The participant types the password twice, as every save needs.
        void passwords(const QString &pass, const QString &confirm)
        {
            f.type("txtPassword", pass);
            f.type("txtConfirmPassword", confirm);
            f.unfocus();
        }
        void retype(const QString &name, const QString &text)
        {
            Ui::setText(f.find(name), QString());
            f.type(name, text);
        }
        bool tap(const QString &name)
        {
            kit::reveal(f, f.find(name));
            return f.tap(name);
        }
        bool submit() { return tap("btnSubmit"); }
        QJsonObject sent() const
        {
            const RecordedRequest *r = f.net()->last("api/Profile/UpdateUser");
            return r ? r->json() : QJsonObject();
        }
    };

private slots:
    void initTestCase()
    {
        App::loadClass();
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD", "CERTIFICATE"});
    }

    void loadsProfileThenOptionsAndFills_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void loadsProfileThenOptionsAndFills()
    {
        QFETCH(QString, platform);
        Edit e(storedProfile(), platform);
        QStringList paths;
        QList<QByteArray> bodies;
        for (const RecordedRequest &r : e.f.net()->requests) {
            paths << r.path;
            bodies << r.body;
        }
        QCOMPARE(paths, (QStringList{"api/Profile/GetUserById/41", "api/Profile/GetOptions"}));
        QCOMPARE(bodies, (QList<QByteArray>{QByteArray(), QByteArray()}));

        const QList<QPair<QString, QString>> texts = {
            {"txtUserFirstName", "Ann"}, {"txtUserLastName", "Lee"}, {"txtEmailAddress", "ann.lee@clinic.org"},
            {"txtAddress1", "12 Elm Street"}, {"txtAddress2", "Suite 4"}, {"txtCity", "Springfield"},
            {"txtZip", "62704"}, {"txtPhone", "2175550143"}, {"txtPassword", ""}, {"txtConfirmPassword", ""},
            {"txtPasswordDummy", ""}, {"txtConfirmPasswordDummy", ""}, {"txtSpecialityOther", ""}};
        for (const auto &t : texts)
            QCOMPARE(e.f.text(t.first), t.second);
        QCOMPARE(e.chosen("cmbDegree"), QString("MD"));
        QCOMPARE(e.chosen("cmbCountry"), QString("USA"));
        QCOMPARE(e.chosen("cmbState"), QString("California"));
        QCOMPARE(e.chosen("cmbSpeciality"), QString("Endocrinology"));
        QCOMPARE(e.chosen("cmbPracticingType"), QString("Physician"));
        QCOMPARE(e.chosen("cmbAffiliation"), QString("Hospital"));
        QCOMPARE(kit::labels(e.f.find("cmbState")).first(), QString("-- Select --"));
        QCOMPARE(kit::labels(e.f.find("cmbAffiliation")),
                 (QStringList{"-- Select --", "Private Practice", "Hospital", "Academic Medical Center",
                              "Community Health Center", "Other"}));
        QVERIFY(e.f.shows("cmbState"));
        QVERIFY(!e.f.shows("txtNonUSState"));
        QVERIFY(!e.f.shows("backNonUSState"));
        for (const char *list : {"Degree", "Speciality", "PracticingType", "Affiliation"})
            for (const char *prefix : {"lbl", "txt", "back"})
                QVERIFY2(!e.f.shows(QString(prefix) + list + "Other"), list);

        // The container and the scroller's window.
        const bool android = platform == "android";
        QCOMPARE(e.screen()->container()->position(), android ? QPointF(236, 136) : QPointF(106, 112));
        TouchScroller *s = e.screen()->scroller();
        QVERIFY(s && s->isAttached());
        QQuickItem *frame = e.f.find(e.screen()->container(), "scrollingContainer");
        QCOMPARE(s->viewport(), QRectF(-60, 15, frame->width() + 65, frame->height() + 20));
        QCOMPARE(s->flickable()->property("contentHeight").toReal(), 1115.0);
        QCOMPARE(s->flickable()->property("flickableDirection").toInt(), 2);  // vertical only
        // The window stays on the stage, above the footer, and clear of the close button.
        const QRectF window = s->flickable()->mapRectToScene(QRectF(0, 0, s->viewport().width(), s->viewport().height()));
        QVERIFY(QRectF(0, 90, e.f.app()->width(), e.f.app()->height() - 90 - 30).contains(window));
        QQuickItem *close = e.f.find(e.screen()->container(), "btnClose");
        QVERIFY(!window.intersects(close->mapRectToScene(QRectF(0, 0, close->width(), close->height()))));
        e.f.screenshot("editsignup");
        s->setScrollY(500);
        e.f.screenshot("editsignup-middle");
    }

    void storedCountryRule_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("usa");
        QTest::newRow("USA") << "USA" << true;
        QTest::newRow("usa") << "usa" << true;
        QTest::newRow("Usa") << "Usa" << true;
        QTest::newRow("Canada") << "Canada" << false;
        QTest::newRow("United States of America") << "United States of America" << false;
    }
    void storedCountryRule()
    {
        QFETCH(QString, label);
        QFETCH(bool, usa);
        QJsonArray options = kit::options();
        for (int i = 0; i < options.size(); ++i)
            if (options[i].toObject().value("Id").toInt() == 200)
                options[i] = kit::option(4, label, 200);
        Edit e(with(storedProfile(), "OtherState", "Ontario"), "ipad", kit::optionsBody(options));
        QCOMPARE(e.f.shows("cmbState"), usa);
        QCOMPARE(e.f.shows("txtNonUSState"), !usa);
        QCOMPARE(e.f.shows("backNonUSState"), !usa);
        if (usa) {
            QCOMPARE(e.chosen("cmbState"), QString("California"));
            QCOMPARE(e.f.text("txtNonUSState"), QString());
        } else {
            QCOMPARE(e.f.text("txtNonUSState"), QString("Ontario"));
            QCOMPARE(e.chosen("cmbState"), QString("-- Select --"));
            kit::reveal(e.f, e.f.find("txtNonUSState"));
            e.f.screenshot("editsignup-outside-usa");
        }
    }

    // Stored ids are matched by their text; what matches nothing stays at "-- Select --"
    // and has to be chosen before the profile can be saved.
    void storedIdMatching_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("combo");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        QTest::newRow("id as text") << "SpecialtyId" << QJsonValue("22") << "cmbSpeciality" << "Endocrinology" << "";
        QTest::newRow("degree unknown") << "DegreeId" << QJsonValue(99) << "cmbDegree" << "-- Select --"
                                        << "Select values for required field.";
        QTest::newRow("speciality null") << "SpecialtyId" << QJsonValue(QJsonValue::Null) << "cmbSpeciality"
                                         << "-- Select --" << "Select values for required field.";
        QTest::newRow("practicing type unknown") << "PracticingTypeId" << QJsonValue(0) << "cmbPracticingType"
                                                 << "-- Select --" << "Select values for required field.";
        QTest::newRow("affiliation null") << "AffiliationId" << QJsonValue(QJsonValue::Null) << "cmbAffiliation"
                                          << "-- Select --" << "Select values for required field.";
        QTest::newRow("country unknown") << "CountryId" << QJsonValue(999) << "cmbCountry" << "-- Select --"
                                         << "Select Country to proceed.";
    }
    void storedIdMatching()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QString, combo);
        QFETCH(QString, label);
        QFETCH(QString, message);
        Edit e(with(storedProfile(), key, stored));
        QCOMPARE(e.chosen(combo), label);
        e.passwords("secret1", "secret1");
        QVERIFY(e.submit());
        QCOMPARE(e.error(), message);
        QCOMPARE(e.f.net()->count("api/Profile/UpdateUser"), message.isEmpty() ? 1 : 0);
    }

    void storedOtherShowsItsSet_data()
    {
        QTest::addColumn<QString>("idKey");
        QTest::addColumn<int>("otherId");
        QTest::addColumn<QString>("textKey");
        QTest::addColumn<QString>("list");
        QTest::newRow("degree") << "DegreeId" << 7 << "OtherDegree" << "Degree";
        QTest::newRow("speciality") << "SpecialtyId" << 25 << "OtherSpecialty" << "Speciality";
        QTest::newRow("practicing type") << "PracticingTypeId" << 305 << "OtherPracticingType" << "PracticingType";
        QTest::newRow("affiliation") << "AffiliationId" << 404 << "OtherAffiliation" << "Affiliation";
    }
    void storedOtherShowsItsSet()
    {
        QFETCH(QString, idKey);
        QFETCH(int, otherId);
        QFETCH(QString, textKey);
        QFETCH(QString, list);
        Edit e(with(with(storedProfile(), idKey, otherId), textKey, "Written in"));
        for (const char *prefix : {"lbl", "txt", "back"})
            QVERIFY(e.f.shows(prefix + list + "Other"));
        QCOMPARE(e.f.text("txt" + list + "Other"), QString("Written in"));
        kit::reveal(e.f, e.f.find("txt" + list + "Other"));
        e.f.screenshot("editsignup-other-" + list);
        // Another choice hides the set again.
        const QString combo = "cmb" + list;
        QVERIFY(kit::choose(e.f, combo, kit::labels(e.f.find(combo)).at(1)));
        QVERIFY(!e.f.shows("txt" + list + "Other"));
        QVERIFY(!e.f.shows("back" + list + "Other"));
    }

    // The checks in their order, with the profile form's own wording.
    void checks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString required = "Enter values for required field";
        QTest::newRow("first name empty") << "first" << required;
        QTest::newRow("last name empty") << "last" << required;
        QTest::newRow("email empty") << "email" << required;
        QTest::newRow("password empty") << "pass" << required;
        QTest::newRow("degree not chosen") << "degree" << "Select values for required field.";
        QTest::newRow("speciality not chosen") << "speciality" << "Select values for required field.";
        QTest::newRow("practicing type not chosen") << "practicing" << "Select values for required field.";
        QTest::newRow("affiliation not chosen") << "affiliation" << "Select values for required field.";
        QTest::newRow("email invalid") << "bad-email" << "Email address is invalid.";
        QTest::newRow("confirmation differs") << "mismatch" << "Password and confirm password does not match.";
        QTest::newRow("confirmation empty alone") << "no-confirm" << "Password and confirm password does not match.";
        QTest::newRow("5 characters, both") << "short" << "Password must be between 6 and 20 characters.";
        QTest::newRow("21 characters, both") << "long" << "Password must be between 6 and 20 characters.";
        QTest::newRow("country not chosen") << "country" << "Select Country to proceed.";
        // Earlier checks win.
        QTest::newRow("empty name before unchosen combo") << "first+degree" << required;
        QTest::newRow("unchosen combo before bad email") << "degree+bad-email" << "Select values for required field.";
        QTest::newRow("bad email before mismatch") << "bad-email+mismatch" << "Email address is invalid.";
        QTest::newRow("short password before country") << "short+country" << "Password must be between 6 and 20 characters.";
    }
    void checks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QStringList parts = kind.split('+');
        QJsonObject p = storedProfile();
        if (parts.contains("degree")) p.insert("DegreeId", QJsonValue::Null);
        if (parts.contains("speciality")) p.insert("SpecialtyId", QJsonValue::Null);
        if (parts.contains("practicing")) p.insert("PracticingTypeId", QJsonValue::Null);
        if (parts.contains("affiliation")) p.insert("AffiliationId", QJsonValue::Null);
        if (parts.contains("country")) p.insert("CountryId", QJsonValue::Null);
        if (parts.contains("first")) p.insert("FirstName", "");
        if (parts.contains("last")) p.insert("LastName", QJsonValue::Null);
        if (parts.contains("email")) p.insert("Email", "");
        if (parts.contains("bad-email")) p.insert("Email", "ann.lee@Clinic");
        Edit e(p);
        QString pass = "secret1", confirm = "secret1";
        if (parts.contains("pass")) pass = confirm = "";
        if (parts.contains("mismatch")) confirm = "secret2";
        if (parts.contains("no-confirm")) confirm = "";
        if (parts.contains("short")) pass = confirm = "abcde";
        if (parts.contains("long")) pass = confirm = "abcdefghijklmnopqrstu";
        e.passwords(pass, confirm);
        QVERIFY(e.submit());
        QCOMPARE(e.error(), message);
        QCOMPARE(e.f.net()->count("api/Profile/UpdateUser"), 0);
    }

    // The update request, field by field.
    void updateRequest_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("changes");   // what differs from the stored profile's request
        QJsonObject none;
        QTest::newRow("stored profile") << "stored" << none;
        QTest::newRow("USA, state left unchosen") << "usa-no-state" << QJsonObject{{"StateId", QJsonValue::Null}};
        QTest::newRow("switched away from the USA")
            << "to-canada" << QJsonObject{{"CountryId", 201}, {"StateId", QJsonValue::Null}, {"OtherState", "Ontario"}};
        QTest::newRow("switched to the USA keeps the free state text")
            << "to-usa" << QJsonObject{{"CountryId", 200}, {"StateId", 105}, {"OtherState", "Ontario"}};
        QTest::newRow("edited texts and Other")
            << "edited"
            << QJsonObject{{"FirstName", "Anne"}, {"City", "Chicago"}, {"ZipCode", "60601"},
                           {"DegreeId", 7}, {"OtherDegree", "CDCES"}};
    }
    void updateRequest()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, changes);
        QJsonObject stored = storedProfile();
        if (kind == "to-usa") {
            stored.insert("CountryId", 201);
            stored.insert("OtherState", "Ontario");
        }
        Edit e(stored);
        if (kind == "usa-no-state")
            QVERIFY(kit::choose(e.f, "cmbState", "-- Select --"));
        if (kind == "to-canada") {
            QVERIFY(kit::choose(e.f, "cmbCountry", "Canada"));
            QVERIFY(e.f.shows("txtNonUSState"));
            e.f.type("txtNonUSState", "Ontario");
        }
        if (kind == "to-usa") {
            QVERIFY(e.f.shows("txtNonUSState"));
            QVERIFY(kit::choose(e.f, "cmbCountry", "USA"));
            QVERIFY(e.f.shows("cmbState"));
            QVERIFY(kit::choose(e.f, "cmbState", "Texas"));
        }
        if (kind == "edited") {
            e.retype("txtUserFirstName", "Anne");
            e.retype("txtCity", "Chicago");
            e.retype("txtZip", "60601");
            QVERIFY(kit::choose(e.f, "cmbDegree", "Other"));
            e.f.type("txtDegreeOther", "CDCES");
        }
        e.passwords("newpass1", "newpass1");
        QVERIFY(e.submit());
        QCOMPARE(e.f.net()->count("api/Profile/UpdateUser"), 1);
        QJsonObject expected{
            {"FirstName", "Ann"},
            {"LastName", "Lee"},
            {"Email", "ann.lee@clinic.org"},
            {"Password", "newpass1"},
            {"ConfirmPassword", "newpass1"},
            {"OfficePhone", "2175550143"},
            {"Address1", "12 Elm Street"},
            {"Address2", "Suite 4"},
            {"CountryId", 200},
            {"StateId", 103},
            {"OtherState", ""},
            {"City", "Springfield"},
            {"ZipCode", "62704"},
            {"PracticingTypeId", 300},
            {"OtherPracticingType", ""},
            {"AffiliationId", "401"},
            {"OtherAffiliation", ""},
            {"SpecialtyId", 22},
            {"OtherSpecialty", ""},
            {"DegreeId", 1},
            {"OtherDegree", ""},
            {"ActivityId", "1"},
            {"isConfirmed", true},
            {"CmeLink", ""},
            {"IdentityName", ""},
            {"ProfileId", 41},
        };
        for (auto it = changes.begin(); it != changes.end(); ++it)
            expected.insert(it.key(), it.value());
        const QJsonObject sent = e.sent();
        QCOMPARE(sent, expected);
        QVERIFY(sent.value("AffiliationId").isString());
        QVERIFY(sent.value("ActivityId").isString());
        QVERIFY(sent.value("DegreeId").isDouble());
    }

    void idsAsReceived()
    {
        // Text ids come back as text, and the affiliation as text whatever it was.
        QJsonArray a;
        a << kit::option(1, "MD", "md") << kit::option(2, "Endocrinology", "endo") << kit::option(4, "USA", "US")
          << kit::option(3, "Texas", "TX") << kit::option(5, "Physician", "phy") << kit::option(6, "Hospital", 12.0);
        QJsonObject p = storedProfile();
        p.insert("DegreeId", "md");
        p.insert("SpecialtyId", "endo");
        p.insert("CountryId", "US");
        p.insert("StateId", "TX");
        p.insert("PracticingTypeId", "phy");
        p.insert("AffiliationId", 12);
        Edit e(p, "ipad", kit::optionsBody(a));
        e.passwords("secret1", "secret1");
        QVERIFY(e.submit());
        const QJsonObject sent = e.sent();
        QCOMPARE(sent.value("DegreeId"), QJsonValue("md"));
        QCOMPARE(sent.value("SpecialtyId"), QJsonValue("endo"));
        QCOMPARE(sent.value("CountryId"), QJsonValue("US"));
        QCOMPARE(sent.value("StateId"), QJsonValue("TX"));
        QCOMPARE(sent.value("PracticingTypeId"), QJsonValue("phy"));
        QCOMPARE(sent.value("AffiliationId"), QJsonValue("12"));
    }

    void saveLeadsOn_data()
    {
        QTest::addColumn<bool>("fromCertificate");
        QTest::addColumn<QString>("next");
        QTest::newRow("from the certificate") << true << "CERTIFICATE";
        QTest::newRow("from anywhere else") << false << "DASHBOARD";
    }
    void saveLeadsOn()
    {
        QFETCH(bool, fromCertificate);
        QFETCH(QString, next);
        Edit e;
        App::getInstance()->session().isComingFromCertificate = fromCertificate;
        e.f.net()->onJson("api/Profile/UpdateUser", {{"IsError", false}, {"ErrorMessage", ""}});
        e.retype("txtUserLastName", "Leigh");
        e.passwords("secret1", "secret1");
        QVERIFY(e.submit());
        QCOMPARE(e.f.dialogs().size(), 1);
        QCOMPARE(e.f.dialogTitle(), QString("My Profile"));
        QCOMPARE(e.f.dialogMessage(), QString("Your profile submitted successfully."));
        QCOMPARE(Ui::text(e.f.find(e.f.dialogs().first(), "btnLbl")), QString("Ok"));
        // The record and the header change at once; the form waits under the dialog.
        QCOMPARE(App::getInstance()->session()._profileObj.firstName, QString("Ann "));
        QCOMPARE(App::getInstance()->session()._profileObj.middleName, QString("Q "));
        QCOMPARE(App::getInstance()->session()._profileObj.lastName, QString("Leigh"));
        QCOMPARE(e.f.text("lblWelcomeUser"), QString("Welcome Ann Q Leigh"));
        QCOMPARE(e.f.app()->currentScreenName(), QString("EDITSIGNUP"));
        QVERIFY(e.f.closeDialog());
        QCOMPARE(e.f.app()->currentScreenName(), next);
        QCOMPARE(App::getInstance()->session().isComingFromCertificate, false);
        QCOMPARE(e.f.dialogs().size(), 0);
    }

    void savedAddressIsUsedFromThenOn()
    {
        Edit e;
        e.f.net()->onJson("api/Profile/UpdateUser", {{"IsError", false}});
        e.retype("txtEmailAddress", "ann.lee@newclinic.org");
        e.passwords("secret1", "secret1");
        QVERIFY(e.submit());
        QCOMPARE(App::getInstance()->session()._profileObj.email, QString("ann.lee@newclinic.org"));
    }

    void closeLeavesWithoutSaving()
    {
        Edit e;
        App::getInstance()->session().isComingFromCertificate = true;
        QVERIFY(e.f.tap(e.f.find(e.screen()->container(), "btnClose")));
        QCOMPARE(e.f.app()->currentScreenName(), QString("DASHBOARD"));
        QCOMPARE(e.f.net()->count("api/Profile/UpdateUser"), 0);
        QCOMPARE(App::getInstance()->session().isComingFromCertificate, true);  // the next save still returns to the certificate
        QVERIFY(!e.f.find("txtUserFirstName"));
    }

    void serverWordsInErrorLabel_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("dialogs");
        QTest::newRow("refused") << 200 << QByteArray(R"({"IsError":true,"ErrorMessage":"Email address already registred."})")
                                 << "Email address already registred." << 0;
        QTest::newRow("failed with an error body")
            << 400 << QByteArray(R"({"Message":"Bad Request","ExceptionMessage":"Invalid profile","ErrorMessage":"Zip code is not valid."})")
            << "Zip code is not valid." << 1;
        QTest::newRow("error body without ErrorMessage")
            << 400 << QByteArray(R"({"Message":"Bad Request","ExceptionMessage":"Invalid profile"})") << "" << 1;
    }
    void serverWordsInErrorLabel()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        QFETCH(int, dialogs);
        Edit e;
        e.f.net()->on("api/Profile/UpdateUser", status, body);
        e.passwords("secret1", "secret1");
        QVERIFY(e.submit());
        QCOMPARE(e.error(), shown);
        QCOMPARE(e.f.dialogs().size(), dialogs);
        if (dialogs) {
            // Closing the client's dialog over the form keeps the message.
            QVERIFY(e.f.closeDialog());
            QCOMPARE(e.error(), shown);
        }
        QCOMPARE(e.f.app()->currentScreenName(), QString("EDITSIGNUP"));
        QCOMPARE(e.f.text("txtUserFirstName"), QString("Ann"));
    }

    void messageClearedByPressOrPasswordFocus_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("press on the form") << "press";
        QTest::newRow("password gets focus") << "password";
        QTest::newRow("confirmation loses focus") << "confirm";
    }
    void messageClearedByPressOrPasswordFocus()
    {
        QFETCH(QString, how);
        Edit e;
        if (how == "confirm")
            e.f.focus("txtConfirmPassword");
        Ui::setText(e.f.find("lbErrorText"), "Select Country to proceed.");
        if (how == "press")
            QVERIFY(e.f.tap("txtCity"));
        else if (how == "password")
            e.f.focus("txtPassword");
        else
            e.f.unfocus();
        QCOMPARE(e.error(), QString());
    }

    void digitsOnly_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("zip code") << "txtZip";
        QTest::newRow("telephone") << "txtPhone";
    }
    void digitsOnly()
    {
        QFETCH(QString, input);
        Edit e;
        Ui::setText(e.f.find(input), QString());
        e.f.type(input, "12ab-3 4x5");
        QCOMPARE(e.f.text(input), QString("12345"));
    }

    void resetRestoresTheStoredProfile()
    {
        QJsonObject stored = with(storedProfile(), "CountryId", 201);
        stored.insert("OtherState", "Ontario");
        Edit e(stored);
        e.retype("txtUserFirstName", "Changed");
        e.retype("txtCity", "Changed");
        e.retype("txtNonUSState", "Quebec");
        QVERIFY(kit::choose(e.f, "cmbDegree", "Other"));
        e.f.type("txtDegreeOther", "CDCES");
        e.passwords("secret1", "secret1");
        e.f.net()->clear();
        // The stored profile no longer names a country outside the USA: the free state
        // text is then neither emptied nor refilled.
        e.f.net()->on("api/Profile/GetUserById/41", 200, profileBody(storedProfile()));
        QVERIFY(e.tap("btnReset"));
        QStringList paths;
        for (const RecordedRequest &r : e.f.net()->requests)
            paths << r.path;
        QCOMPARE(paths, (QStringList{"api/Profile/GetUserById/41", "api/Profile/GetOptions"}));
        QCOMPARE(e.f.text("txtUserFirstName"), QString("Ann"));
        QCOMPARE(e.f.text("txtCity"), QString("Springfield"));
        QCOMPARE(e.f.text("txtDegreeOther"), QString(""));
        QCOMPARE(e.f.text("txtPassword"), QString());
        QCOMPARE(e.f.text("txtConfirmPasswordDummy"), QString());
        QCOMPARE(e.chosen("cmbDegree"), QString("MD"));
        QVERIFY(!e.f.shows("txtDegreeOther"));
        QCOMPARE(e.chosen("cmbCountry"), QString("USA"));
        QCOMPARE(e.f.text("txtNonUSState"), QString("Quebec"));
    }

    void profileFailureShowsOnlyTheClientDialog()
    {
        AppFixture f;
        App::getInstance()->session()._profileObj.profileId = 41;
        f.net()->on("api/Profile/GetUserById/41", 404, R"({"Message":"Not Found","ExceptionMessage":"No such profile"})");
        f.app()->changeScreen("EDITSIGNUP");
        f.settle();
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogMessage(), QString("No such profile"));
        QCOMPARE(f.net()->count("api/Profile/GetOptions"), 0);
        QCOMPARE(f.text("lbErrorText"), QString());
        QCOMPARE(f.app()->currentScreenName(), QString("EDITSIGNUP"));
    }

    void dragScrollsTheFormAndButtonsStillWork()
    {
        Edit e;
        QQuickItem *flick = e.screen()->scroller()->flickable();
        e.f.drag(e.f.find("txtCity"), QPointF(0, -400), 12);
        e.f.advance(3000);
        QVERIFY(flick->property("contentY").toReal() > 150);
        QCOMPARE(e.f.net()->count("api/Profile/UpdateUser"), 0);  // the drag pressed nothing
        e.f.screenshot("editsignup-scrolled");
        QVERIFY(e.submit());
        QCOMPARE(e.error(), QString("Enter values for required field"));
        e.f.screenshot("editsignup-bottom");
    }

    void tabBringsTheNextFieldIntoView()
    {
        Edit e;
        e.f.focus("txtPhone");
        for (int i = 0; i < 3; ++i) {  // phone -> degree -> speciality -> practicing type
            QTest::keyClick(AppFixture::view(), Qt::Key_Tab);
            e.f.settle();
        }
        QQuickItem *combo = e.f.find("cmbPracticingType");
        QVERIFY(combo->hasActiveFocus());
        QQuickItem *flick = e.screen()->scroller()->flickable();
        const QRectF window = flick->mapRectToScene(QRectF(0, 0, flick->width(), flick->height()));
        QVERIFY(window.contains(combo->mapRectToScene(QRectF(0, 0, combo->width(), combo->height()))));
    }

    void unloadDetachesAndRemoves()
    {
        Edit e;
        QPointer<QQuickItem> container = e.screen()->container();
        QPointer<QQuickItem> flick = e.screen()->scroller()->flickable();
        e.f.app()->changeScreen("DASHBOARD");
        e.f.settle();
        QVERIFY(container.isNull() || !container->parentItem());
        QVERIFY(flick.isNull() || !flick->parentItem());
    }

    void androidTapBesideInputsClosesKeyboard()
    {
        Edit e(storedProfile(), "android");
        e.f.focus("txtCity");
        QVERIFY(e.f.find("txtCity")->hasActiveFocus());
        QVERIFY(e.f.tap(e.f.find("lblFooter")->parentItem()));  // not on the form: nothing
        QVERIFY(e.f.find("txtCity")->hasActiveFocus());
        QTest::mouseClick(AppFixture::view(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 400));  // the background
        e.f.settle();
        QVERIFY(!e.f.find("txtCity")->hasActiveFocus());
        QVERIFY(e.f.tap("txtAddress1"));
        QVERIFY(e.f.find("txtAddress1")->hasActiveFocus());
    }
};

SOLVANE_TEST_MAIN(TestEditRegistration)
#include "tst_editregistration.moc"
