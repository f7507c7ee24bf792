import QtQuick
import Solvane 1.0
import "CourseInfo.js" as CourseInfo

// The information popup's content: one frame label per page. Each page is a title and
// one rich-text body; the clip's height follows the page shown, at once, so a scroller
// set up right after a page change measures the new page.
Clip {
    id: pages
    width: 772
    height: body.y + body.height + 28
    totalFrames: 6
    frameLabels: ({ "faculty": 1, "cme": 2, "faq": 3, "contactUs": 4, "pr": 5, "dashboard": 6 })
    state: "faculty"
    states: [
        State { name: "faculty" }, State { name: "cme" }, State { name: "faq" },
        State { name: "contactUs" }, State { name: "pr" }, State { name: "dashboard" }
    ]

    readonly property var info: CourseInfo.course
    readonly property string provider: info.certificate.provider
    readonly property string course: "Managing Type 2 Diabetes in Primary Care: A Simulated Clinic"

    // Shared look of the bodies (Qt's rich-text subset of CSS).
    readonly property string css: "<style>"
        + "h3 { font-size: 18px; font-weight: 600; margin-top: 18px; margin-bottom: 6px; }"
        + "p { margin-top: 0px; margin-bottom: 10px; }"
        + "li { margin-bottom: 5px; }"
        + "td { padding: 7px 10px 7px 0px; vertical-align: top; }"
        + ".role { color: " + Brand.purple + "; font-weight: 600; }"
        + ".note { color: " + Brand.inkSoft + "; font-size: 14px; }"
        + ".q { color: " + Brand.purple + "; font-weight: 600; margin-top: 14px; margin-bottom: 3px; }"
        + ".k { color: " + Brand.inkSoft + "; }"
        + "</style>"

    readonly property var titles: ({
        "faculty": "Faculty",
        "cme": "CME Information",
        "faq": "Frequently Asked Questions",
        "contactUs": "Contact Us",
        "pr": "Patient Resources",
        "dashboard": "Welcome to the Clinic"
    })

    readonly property var bodies: ({
        "faculty": `
<p>The cases, questions and rationales of this activity were written and reviewed by a faculty
of clinicians who manage adults with type 2 diabetes every day.</p>
<p class="note">This is a demonstration course: the faculty named here are fictional people,
not real clinicians.</p>
<table width="100%" cellspacing="0">
<tr><td width="34%"><span class="role">Course Director</span><br/>Helena Marsh, MD<br/><span class="k">Endocrinologist</span></td>
<td>Leads the activity and its planning committee. Clinical focus: individualized glycemic
targets, intensification of therapy and insulin management, with many years of shared care
alongside primary care teams.</td></tr>
<tr><td><span class="role">Primary Care Faculty</span><br/>Daniel Okafor, MD<br/><span class="k">Family physician</span></td>
<td>Wrote the three patient cases from everyday practice. Clinical focus: chronic disease
management in busy clinics, shared decision-making and avoiding clinical inertia.</td></tr>
<tr><td><span class="role">Cardiorenal Faculty</span><br/>Priya Raman, MD<br/><span class="k">Nephrologist</span></td>
<td>Reviewed the second case and its decision points. Clinical focus: diabetic kidney
disease, eGFR and albuminuria monitoring, and agents with kidney and heart benefit.</td></tr>
<tr><td><span class="role">Pharmacotherapy Faculty</span><br/>Tomasz Wren, PharmD, BCACP<br/><span class="k">Clinical pharmacist, ambulatory care</span></td>
<td>Wrote the medication rationales and the titration card. Clinical focus: dose adjustment
in kidney disease, basal insulin titration and hypoglycemia prevention.</td></tr>
<tr><td><span class="role">Education Faculty</span><br/>Grace Holloway, RN, CDCES<br/><span class="k">Diabetes care and education specialist</span></td>
<td>Wrote the patient handouts and the intervention plans. Clinical focus: self-management
education, starting insulin with patients and their families, and hypoglycemia action plans.</td></tr>
<tr><td><span class="role">Content Reviewer</span><br/>Samuel Adeyemi, MD, FACP<br/><span class="k">Internal medicine physician</span></td>
<td>Reviewed every question and rationale independently for accuracy, balance and freedom
from commercial bias before release.</td></tr>
</table>
<h3>Disclosures</h3>
<p>Helena Marsh, Daniel Okafor, Priya Raman, Tomasz Wren, Grace Holloway and Samuel Adeyemi
(faculty and reviewer), and the ${pages.provider} planners: nothing to disclose. No one in a
position to control the content of this activity has a relevant financial relationship with an
ineligible company. See <b>CME Information</b> for the disclosure policy.</p>`,

        "cme": `
<p><b>${pages.course}</b><br/>
<span class="k">An enduring activity: three interactive patient cases in a simulated clinic, with
personalized education, a post-assessment and an evaluation.</span></p>
<table cellspacing="0">
<tr><td class="k">Release date</td><td>${pages.info.releaseDate}</td></tr>
<tr><td class="k">Expiration date</td><td>${pages.info.expirationDate}</td></tr>
<tr><td class="k">Time to complete</td><td>${pages.info.timeToComplete}</td></tr>
<tr><td class="k">Credit</td><td>up to ${pages.info.certificate.credits} ${pages.info.certificate.creditName}</td></tr>
<tr><td class="k">Fee</td><td>none</td></tr>
</table>
<h3>Target audience</h3>
<p>Primary care physicians, nurse practitioners, physician assistants, pharmacists and nurses who
care for adults with type 2 diabetes.</p>
<h3>Statement of need</h3>
<p>Many adults with type 2 diabetes stay above their glycemic goal for years before therapy is
intensified, and agents with proven heart and kidney benefit and timely basal insulin are still
used less often than current standards of care recommend. This activity lets clinicians practice
these decisions on simulated patients and see the reasoning behind each choice.</p>
<h3>Learning objectives</h3>
<p>After completing this activity, participants should be able to:</p>
<ol>
<li>Set individualized glycemic targets and intensify therapy in time, rechecking the A1C about
3 months after each change.</li>
<li>Choose glucose-lowering agents with heart and kidney benefit for patients with cardiovascular
disease, chronic kidney disease or heart failure, and adjust metformin to kidney function.</li>
<li>Start and titrate basal insulin, recognize over-basalization and prevent, recognize and treat
hypoglycemia.</li>
</ol>
<h3>Accreditation statement</h3>
<p>${pages.info.certificate.accreditation}</p>
<h3>Credit designation</h3>
<p>${pages.info.certificate.creditDesignation}</p>
${(pages.info.certificate.otherCredits || []).map(o => "<p><b>" + o.profession + ":</b> " + o.text + "</p>").join("")}
<h3>How to earn credit</h3>
<ol>
<li>Work through the three patient cases and answer the questions at each decision point.</li>
<li>Review your personalized education and its intervention plans.</li>
<li>Pass the post-assessment with a score of 75% or more (it may be taken again).</li>
<li>Complete the evaluation form, and state there the credit you claim.</li>
<li>Complete your profile; your certificate is then shown and e-mailed to you.</li>
</ol>
<h3>Disclosure policy</h3>
<p>${pages.provider} requires everyone in a position to control the content of an activity to
disclose all financial relationships with ineligible companies (companies whose primary business
is producing, marketing, selling, re-selling or distributing health care products used by or on
patients). Relevant relationships are mitigated before the activity is released. For this
activity, none of the faculty, planners or reviewers reported a relevant financial relationship.</p>
<h3>Commercial support</h3>
<p>This activity receives no commercial support.</p>
<h3>Off-label use</h3>
<p>This activity discusses uses that may not be included in the approved labeling: semaglutide
or tirzepatide to improve the symptoms of heart failure with preserved ejection fraction in people
with obesity; and continuing an SGLT2 inhibitor with proven kidney benefit (canagliflozin,
dapagliflozin or empagliflozin) below an eGFR of 20 until dialysis, as KDIGO advises, which may be
below the limit in its label. This does not apply to ertugliflozin, which has no kidney-outcome
indication and is not started below its label's eGFR limit. Check the current prescribing
information before using any medicine for these uses.</p>
<h3>Disclaimer</h3>
<p>The content is provided for education. It does not replace the clinical judgment of the
clinician caring for a patient; check current prescribing information before using any medicine.</p>
<h3>References</h3>
<ol>${pages.info.references.map(r => "<li>" + r + "</li>").join("")}</ol>
<h3>Hardware and software requirements</h3>
<ul>
<li>An iPad with a current version of iPadOS, or an Android tablet with Android 10 or later.</li>
<li>An internet connection for the whole activity; Wi-Fi is recommended for the case videos.</li>
<li>Sound for the case videos (headphones are recommended in shared spaces).</li>
<li>An e-mail address, to receive your password reminders and your certificate.</li>
</ul>
<h3>Privacy</h3>
<p>Your answers are used to run the activity, to issue your certificate and, without your name,
to report on the activity. See the <b>Privacy Policy</b> link at the bottom of every screen.</p>`,

        "faq": `
<p class="q">What is this course?</p>
<p>A simulated diabetes clinic. Three patients with type 2 diabetes come to see you, one case
video each. At each clinical decision point the video stops and you decide what to do next; a
rationale explains every option.</p>
<p class="q">In what order do I take the steps?</p>
<p>Your dashboard shows the five steps and opens each one as soon as the one before it is done:
the patient cases, your personalized education, the post-assessment, the evaluation and your
certificate.</p>
<p class="q">How do the patient cases work?</p>
<p>Before the first case you rate your confidence on three topics; these answers are not scored.
Then each case plays until a decision point, where one or two questions appear. After your answer
you see the rationales, and the video goes on. The cases unlock one after the other.</p>
<p class="q">Can I stop and come back later?</p>
<p>Yes. Your answers and your place in the cases are saved as you go. Log in again on any tablet
and the dashboard takes you back to where you left off.</p>
<p class="q">What is the personalized education?</p>
<p>A summary of how you did on each of the three topics, followed by intervention plans: practical
changes for your practice, each with a tool or handout you can download. Confirm the plans you
commit to, or skip them.</p>
<p class="q">What score do I need on the post-assessment?</p>
<p>The post-assessment has 10 multiple-choice questions and needs a score of 75% or more. Below
that you are asked to check your answers and take it again. Once you pass you can review every
question with its rationale and see how other participants answered.</p>
<p class="q">How do I get my certificate?</p>
<p>Complete the evaluation form after the post-assessment. Your certificate then appears in the
app and is e-mailed to you. If your profile is missing details the certificate needs, the app asks
you to complete it first.</p>
<p class="q">I forgot my password.</p>
<p>Tap <b>Forgot Password</b> on the login screen and enter your e-mail address. A temporary
password is sent to you; log in with it, then choose a new one under <b>My Account</b>.</p>
<p class="q">The video does not start or keeps stopping.</p>
<p>Check your internet connection; a Wi-Fi connection gives the smoothest playback. If the app
reports a network problem, try again once you are connected.</p>
<p class="q">Who do I contact for help?</p>
<p>See <b>Contact Us</b> for learner support and questions about credit.</p>`,

        "contactUs": `
<p>We are glad to help with the course, your account or your credit. When you write, please give
the e-mail address you registered with, the tablet you use and what you were doing when the
problem appeared.</p>
<h3>Learner support</h3>
<p>Accounts, passwords, the app and the case videos.<br/>
<span class="k">E-mail:</span> support@solvane.example<br/>
<span class="k">Telephone:</span> +1 (555) 010-0142<br/>
<span class="k">Hours:</span> Monday to Friday, 9:00 to 17:00 Eastern Time</p>
<h3>Continuing education office</h3>
<p>Credit, certificates and accreditation questions.<br/>
<span class="k">E-mail:</span> cme@solvane.example</p>
<h3>Privacy</h3>
<p>Questions about your personal information and how it is used.<br/>
<span class="k">E-mail:</span> privacy@solvane.example</p>
<h3>Feedback on the content</h3>
<p>Your evaluation form at the end of the course goes straight to the faculty, who read every
comment when they review the activity. You may also write to the continuing education office at
any time.</p>
<p class="note">${pages.provider} · Learner Support · 100 Example Avenue, Suite 200 · Anytown, USA</p>`,

        "pr": `
<p>Plain-language materials you can share with your patients. They support, and do not replace,
the advice of each patient's own care team. Both handouts are downloads in your personalized
education, under the insulin topic's intervention plans.</p>
<h3>Basal insulin titration card</h3>
<p>A pocket card for patients starting basal insulin: the starting dose, 2 units more every 3 days
until the morning glucose is 80 to 130 mg/dL, when to lower the dose, sick-day rules and when to
call the care team, with a table to record doses and readings.</p>
<h3>Hypoglycemia action plan</h3>
<p>The signs of a low and the 15-15 rule: below 70 mg/dL, take 15 to 20 g of fast sugar, such as
4 oz (120 mL) of juice, and check again after 15 minutes. Glucagon for everyone on insulin, when
family members should use it, and when to call for help.</p>
<h3>Finding support</h3>
<p>Diabetes self-management education and support programs, community groups and online
communities. National diabetes associations and public health agencies offer free materials in
many languages; ask your local diabetes education service which ones they recommend.</p>`,

        "dashboard": `
<p>Welcome to the simulated diabetes clinic. Three adults with type 2 diabetes are waiting to see
you. Here is how the course works; close this window to see your dashboard.</p>
<h3>Your five steps</h3>
<ol>
<li><b>Patient cases.</b> Rate your confidence on three topics, then see the three patients. Each
case video stops at decision points: choose what you would do, read the rationales, and the visit
goes on.</li>
<li><b>Personalized education.</b> See how you did on each topic and choose the intervention
plans you will put into practice.</li>
<li><b>Post-assessment.</b> Ten questions; a score of 75% or more completes this step.</li>
<li><b>Evaluation.</b> Tell us what worked and what you will change in your practice.</li>
<li><b>Certificate.</b> Shown here and e-mailed to you once your profile is complete.</li>
</ol>
<h3>Good to know</h3>
<ul>
<li>The dashboard opens each step once the one before it is done; finished steps are marked.</li>
<li>Your progress is saved as you go: you can stop at any time and continue later.</li>
<li>Use headphones or sound for the case videos; Wi-Fi gives the smoothest playback.</li>
<li>The buttons at the top of the screen open this information again: faculty, CME information,
frequently asked questions, contact details and patient resources.</li>
</ul>`
    })

    Text {
        id: title
        // Clear of the fade along the window's top edge while the page is not scrolled.
        y: 14
        width: parent.width
        text: pages.titles[pages.state] || ""
        color: Brand.purple
        font.family: Brand.font; font.pixelSize: 27; font.bold: true
        wrapMode: Text.WordWrap
    }
    Rectangle {
        id: rule
        anchors.top: title.bottom; anchors.topMargin: 8
        width: 56; height: 4; radius: 2
        color: Brand.orange
    }
    Text {
        id: body
        objectName: "pageText"
        anchors.top: rule.bottom; anchors.topMargin: 18
        width: parent.width
        wrapMode: Text.WordWrap
        textFormat: Text.RichText
        color: Brand.ink
        font.family: Brand.font; font.pixelSize: 16
        linkColor: Brand.purple
        // Laid out only while the popup shows: a hidden page costs the start-up nothing.
        // Headings take their colour inline and end in a plain zero-width space: the
        // markers of a list take the format of the text before them.
        text: pages.visible ? pages.css + (pages.bodies[pages.state] || "").replace(
                  /<h3>(.*?)<\/h3>/g, "<h3><span style=\"color: " + Brand.purple + "\">$1</span>&#8203;</h3>") : ""
    }
}
