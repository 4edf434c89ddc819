// Harmless messages as people paste them: newsletters, receipts, shipping
// notices, account notices from real services and personal mail. Names,
// order numbers and amounts are made up.
export const HARMLESS = [
  { kind: "receipt", text: `Thanks for your order, Maria!
Order #112-4417723-0091
Arriving Thursday, March 12
Sony WH-1000XM5 Wireless Headphones  $398.00
Subtotal $398.00  Tax $51.74  Order total $449.74
View or manage your order at https://www.amazon.ca/gp/your-account/order-history
We'll send a confirmation when your item ships.` },
  { kind: "shipping", text: `Your package is on the way
Tracking number: 7316 9921 4410 2231
Expected delivery: Wed, Apr 3 by end of day
Track it at https://www.canadapost-postescanada.ca/track-reperage/en#/home
Canada Post` },
  { kind: "shipping", text: `Hi Daniel,
Good news: your order from Patagonia has shipped with UPS.
Estimated delivery: Friday, November 8.
Items: Better Sweater Fleece Jacket (M) x1
Track your shipment: https://www.ups.com/track?tracknum=1Z999AA10123456784
Questions? Visit patagonia.ca/help or reply to this email.` },
  { kind: "newsletter", text: `This week at the Riverside Library
- Storytime for toddlers, Tuesdays at 10am
- Tax clinic with volunteers, Saturday (bring your slips)
- New arrivals: 40 new mysteries and a cookbook shelf
Read the full newsletter at https://riversidelibrary.org/news
You are receiving this because you signed up at the front desk. Unsubscribe any time.` },
  { kind: "newsletter", text: `The Morning Brief — Tuesday
Markets: stocks rose for a third day as inflation cooled.
Weather: sunny, high of 21.
Culture: the film festival announced its lineup; tickets go on sale Friday.
Enjoying the brief? Forward it to a friend. Manage preferences in your account settings.` },
  { kind: "receipt", text: `Your Netflix membership receipt
Hi Alex, thanks for being a member.
Standard plan  $16.49 CAD
Billed on November 2. Your next billing date is December 2.
Payment method: Visa ending in 4242
You can change or cancel your plan any time at netflix.com/account.` },
  { kind: "receipt", text: `Receipt from Uber
Thanks for riding, Jordan
Total $23.18
Trip fare $18.40, booking fee $2.75, tip $2.03
Visa ••••1881
Pickup: 120 King St W  Dropoff: Union Station
Rate your driver in the app.` },
  { kind: "personal", text: `Hey! Are we still on for Saturday? I was thinking we could try that new ramen place on Queen and then walk by the lake if the weather holds. Let me know what time works — I'm free after 2. Also, mum says hi.` },
  { kind: "personal", text: `Hi Grandma, thank you so much for the birthday card and the sweater, it fits perfectly! School is going well, I got a B+ on my chemistry test. I'll call you on Sunday after dinner. Love, Emma` },
  { kind: "personal", text: `Hi team, minutes from today's meeting are in the shared folder. Action items: Priya to finalise the budget draft, Tom to book the venue, Lee to send the client survey. Next meeting Thursday at 10. Thanks all!` },
  { kind: "account", text: `Your verification code
Your Google verification code is 482913.
Don't share this code with anyone. If you didn't request it, you can ignore this message.` },
  { kind: "account", text: `Security alert
A new sign-in on Windows
We noticed a new sign-in to your Google Account on a Windows device. If this was you, you don't need to do anything. If not, we'll help you secure your account.
Check activity at https://myaccount.google.com/notifications
You received this email to let you know about important changes to your Google Account and services.` },
  { kind: "account", text: `Your password was changed
Hi Sam, the password for your Dropbox account was changed on March 3 at 9:14 PM.
If you made this change, you're all set. If you didn't, reset your password from the Dropbox website and review your connected devices.
— The Dropbox team` },
  { kind: "receipt", text: `Interac e-Transfer: Chris Patel sent you money
Hi Jamie, Chris Patel sent you $45.00 (CAD).
Message: pizza night, thanks!
Your money has been automatically deposited into your account.
This is an automated message. Please do not reply.` },
  { kind: "work", text: `Hi Dana,
attached is invoice 2231 for the October design work, $2,400 due in 30 days, same account as before. Let me know if you need a PO number on it.
Thanks,
Sam` },
  { kind: "work", text: `Hello everyone,
Reminder that open enrolment for benefits closes on November 30. Please review your dental and vision choices in the HR portal. If you have questions, come to the info session on Thursday at noon in room 3B.
HR team` },
  { kind: "work", text: `Hi Marc, just following up on the proposal we sent last week. Happy to walk you through the pricing on a call — would Tuesday or Wednesday afternoon work? Best, Ines` },
  { kind: "newsletter", text: `Spring sale starts now!
Up to 40% off garden tools and planters through Sunday.
Members get free shipping on orders over $50.
Shop the sale at https://www.canadiantire.ca
You're receiving this email because you joined Triangle Rewards.` },
  { kind: "shipping", text: `FedEx: Your package has been delivered
Tracking ID: 7712 3344 5566
Delivered: Monday 2:41 PM, front door
Signed for by: N/A
View proof of delivery at fedex.com/tracking` },
  { kind: "receipt", text: `Thank you for your payment
Toronto Hydro received your payment of $118.52 on account ending 3391 on October 14.
Your next bill will be issued in November.
Manage your account at torontohydro.com` },
  { kind: "personal", text: `Mom, I landed safely! The flight was a bit bumpy but fine. I'm taking the train to Aunt Ruth's now, will text when I get there. Don't forget to water my plants on Wednesday 🙂` },
  { kind: "personal", text: `Hey Mike, thanks again for lending me the drill. I'll drop it off Friday evening. By the way, the hockey pool standings are up — you're in third!` },
  { kind: "account", text: `Welcome to Spotify Premium!
Hi Lena, your Premium Individual plan is active. Your first month is free; after that it's $11.99/month.
Download music, skip songs and listen ad-free. Manage your plan in your account page at spotify.com/account.` },
  { kind: "receipt", text: `Apple receipt
Date: Nov 4
Order ID: MQ7X9Z2K1L
iCloud+ 200 GB  Monthly  $3.99
Billed to Visa •••• 0197
If you have questions about your bill, visit reportaproblem.apple.com.` },
  { kind: "newsletter", text: `City of Ottawa: Winter parking ban
An overnight winter parking ban is in effect from 1 a.m. to 7 a.m. tonight so crews can clear the streets. Vehicles parked on the street may be ticketed and towed.
For updates, visit ottawa.ca or follow us on social media.` },
  { kind: "work", text: `Hi Sofia, the quarterly report is ready for review. I've put it in the team drive under Finance/Q3. Numbers look good overall; the only open item is the travel budget, which is about 8% over. Can we chat tomorrow?` },
  { kind: "account", text: `Your statement is ready
Hi Taylor, your October statement for your chequing account is now available in online banking.
Sign in through the app or at our website to view it. We will never ask for your password or codes by email.` },
  { kind: "shipping", text: `Your Best Buy order is ready for pickup
Order BBY01-806123456 is ready at Best Buy Yorkdale.
Bring your order number and photo ID. We'll hold it for 7 days.` },
  { kind: "personal", text: `Hi all, the potluck is at our place on the 14th at 6pm. I'll do the turkey; can someone bring a salad and someone a dessert? Kids welcome. Parking is on the street after 6.` },
  { kind: "newsletter", text: `Your weekly GitHub digest
3 new issues in your watched repositories
- fix: crash on empty config (#1423)
- docs: typo in README (#1424)
- feat: dark mode for the settings page (#1425)
See all activity at https://github.com/notifications` },
  { kind: "receipt", text: `Your Tim Hortons order
1x Medium Double-Double  $2.29
1x Everything Bagel, toasted with cream cheese  $3.49
Total $6.56  Paid with Tims Rewards card
Earned 65 points. Thanks and have a great day!` },
  { kind: "work", text: `Team, the building will be closed Monday for the holiday. The IT team will use the time to update the Wi-Fi access points, so please shut down your desktops on Friday evening. Laptops can stay with you as usual.` },
  { kind: "account", text: `Your appointment is confirmed
Hi Ravi, this confirms your dental cleaning with Dr. Chen on Tuesday, May 6 at 3:30 PM at Bayview Dental.
Need to reschedule? Call the office at 416-555-0148 at least 24 hours ahead.` },
  { kind: "personal", text: `Congrats on the new job!! So proud of you. We should celebrate — dinner on me next week? Let me know which night works.` },
  { kind: "newsletter", text: `Hello from the Green Thumb Club!
This month's meeting is about composting in small spaces. We'll also swap seedlings, so bring any extras. Coffee and cookies provided.
Tuesday, 7 pm, community centre room 2. Membership renewals are due in January ($20/year).` },
  { kind: "receipt", text: `Payment received — thank you
We received your payment of $1,250.00 for invoice INV-20931.
Remaining balance: $0.00
Northside Plumbing Ltd.` },
  { kind: "shipping", text: `Purolator delivery notice
We're on our way! Your shipment 334455667788 is out for delivery today between 9 AM and 5 PM.
No signature required.
Track at purolator.com` },
  { kind: "account", text: `Reminder: your library books are due
Hi Jordan, the following items are due on Friday:
- The Overstory
- Braiding Sweetgrass
Renew online or at any branch. Late fees were removed last year, but please return items on time.` },
  { kind: "work", text: `Hi Peter, could you review the attached contract draft before Thursday's call? Legal already approved the payment terms; I mostly want your eyes on the delivery schedule in section 4. Thanks, Amira` },
  { kind: "personal", text: `Don't forget Dad's birthday is Sunday! I ordered the cake; can you pick up balloons? Let's keep it a surprise, he thinks we're just coming for lunch.` },
  { kind: "newsletter", text: `Weekend recipe: one-pan lemon chicken
Ingredients: chicken thighs, lemons, garlic, potatoes, rosemary.
Roast at 425°F for 40 minutes. Serve with a green salad.
More recipes at https://www.bonappetit.com` },
  { kind: "account", text: `From: Shopify <mailer@shopify.com>
Authentication-Results: mx.google.com; spf=pass smtp.mailfrom=shopify.com; dkim=pass header.d=shopify.com; dmarc=pass header.from=shopify.com
Subject: Your store had 14 orders this week

Hi Nadia, your store "Maple & Thread" had 14 orders and $1,182 in sales this week. See your full report in Shopify admin.` },
  { kind: "receipt", text: `Costco order confirmation
Order number 1181722334
Kirkland Signature Paper Towels, 12 rolls  $24.99
Delivery in 3–5 business days.
Questions about your order? Visit costco.ca/customer-service.` },
  { kind: "personal", text: `Hi Sarah, thanks for watching the kids on Tuesday. They loved the zoo! I owe you one — let me know when you need a babysitter and I'm there.` },
  { kind: "work", text: `Hello, this is a reminder that your car is due for its 60,000 km service. Book online or call us at 905-555-0113. Our service hours are Monday to Saturday, 7 am to 6 pm. — Oakville Honda` },
  { kind: "newsletter", text: `Your LinkedIn weekly update
You appeared in 23 searches this week.
3 people viewed your profile.
New job recommendations: Data Analyst at Shopify, Business Analyst at RBC.
See all jobs at linkedin.com/jobs` },
  { kind: "account", text: `Your Air Canada booking is confirmed
Booking reference: K7X2PQ
Toronto (YYZ) to Vancouver (YVR), June 12, AC 117, departs 8:00
Check in online 24 hours before departure at aircanada.com.` },
  { kind: "personal", text: `Hey, I found your wallet at the café — the barista had it behind the counter. I grabbed it for you, it's on my desk whenever you want to swing by.` },
  { kind: "receipt", text: `Your Canada Post receipt
Shipped: 1 parcel to Halifax, NS
Expedited Parcel  $18.27
Tracking: 1234 5678 9012 3456
Thank you for shipping with Canada Post.` },
  { kind: "work", text: `Hi all, quick update: the new expense policy takes effect next month. Meals over $75 need a receipt and a note on who attended. Submit claims through the usual finance portal. Thanks for your patience as we switch over.` },
  { kind: "newsletter", text: `Running club news
Saturday's 10K is on! Meet at the boathouse at 8 am. Water and bananas at the finish. Don't forget to sign the waiver at registration. Next month: hill training.` },
  { kind: "account", text: `Your prescription is ready
Hi Omar, your prescription is ready for pickup at Shoppers Drug Mart, 55 Bloor St W.
Pharmacy hours: 9 am – 9 pm. Reply STOP to opt out of text notifications.` },
  { kind: "personal", text: `Hi neighbour! Our cat Miso slipped out this morning — grey tabby with a white chest. If you see her, could you give us a shout? Thanks so much. — Unit 4B` },
  { kind: "receipt", text: `Booking confirmed: Hotel Le Germain
Check-in: Friday, May 9  Check-out: Sunday, May 11
2 nights, 1 king room, breakfast included
Total charged: $612.40 CAD
Free cancellation until May 7 from your booking page.` },
  { kind: "work", text: `Hi Jen, the vendor confirmed delivery of the new chairs for Monday. Facilities will set them up before 9. Please let your team know the old ones will be collected the same day.` },
  { kind: "account", text: `Reset your password
Hi Noor, we received a request to reset the password for your Airbnb account. Use the button below to choose a new one. This link expires in 1 hour.
If you didn't ask for this, you can ignore this email; your password won't change.` },
  { kind: "account", text: `Confirm your email address
Thanks for signing up for Strava! Tap the button below to confirm your email and finish creating your account. See you on the road.` },
  { kind: "receipt", text: `You sent a payment
You sent $32.50 CAD to Green Leaf Bakery.
Transaction ID: 4XY19283KJ1122334
It may take a few moments for this transaction to appear in your account.
PayPal` },
  { kind: "account", text: `INTERAC e-Transfer: Your money is waiting
Hi Pat, Dana Lee sent you $120.00 (CAD) for "hockey fees".
To deposit your money, sign in to your online banking and select your financial institution.
This transfer expires in 30 days.` },
  { kind: "work", text: `Hi all, a reminder that IT will never ask for your password. If you get an email asking you to verify your account or approve a sign-in you didn't start, report it with the Phish Alert button. Thanks, Security team` },
  { kind: "account", text: `Your Amazon.ca order has been cancelled
Hi Chris, as requested we've cancelled your order #702-1182233-4451. If you paid already, the refund of $27.99 will appear on your card in 3–5 business days.` },
  { kind: "newsletter", text: `This week in personal finance: how to spot a scam. Scammers ask for gift cards, crypto or wire transfers and pressure you to act fast. Your bank will never ask you to move money to a safe account. Read more on our blog.` },
  { kind: "personal", text: `Hi, it's Leo from across the hall. We're away this weekend — could you grab our mail and water the tomatoes? Key is under the blue pot. Thanks a million!` },
  { kind: "work", text: `Hi Ana, payroll runs Thursday this week because of the holiday. Timesheets are due Wednesday at noon. No changes to direct deposit dates otherwise.` },
  { kind: "receipt", text: `Your Presto card was loaded
$40.00 was added to card ending 8812 on April 2. New balance: $47.35.
Set up autoload at prestocard.ca to never run low.` },
  { kind: "newsletter", text: `We're hiring! Riverside Café is looking for part-time baristas for weekends. Send your CV to the manager or drop by the counter. Paid training provided, flexible hours, staff discount.` },
  // Mail in today's style: long newsletters full of tracked links, "view in
  // browser" and footer blocks, archive links ending in .html, sign-in and
  // reset notices that say "if this wasn't you", calendar invites.
  { kind: "newsletter", text: `View this email in your browser: https://mailchi.mp/riversidearts/december-news-4417?e=8c1d2f
RIVERSIDE ARTS — DECEMBER
Holiday market: 40 local makers, Saturday 10–4. Details: https://riversidearts.org/events/holiday-market.html
Pottery for beginners starts January 8. Register: https://riversidearts.org/classes/pottery.html?utm_source=newsletter&utm_medium=email&utm_campaign=dec
Volunteer with us: https://riversidearts.org/volunteer
Photos from the fall show: https://www.flickr.com/photos/riversidearts/albums/72177720312345678
You are receiving this email because you opted in at our website.
Update your preferences: https://riversidearts.us12.list-manage.com/profile?u=9a8b7c&id=1f2e3d
Unsubscribe: https://riversidearts.us12.list-manage.com/unsubscribe?u=9a8b7c&id=1f2e3d&e=8c1d2f
Copyright © 2026 Riverside Arts Council, All rights reserved.` },
  { kind: "newsletter", text: `The Weekly Byte — issue 212
1. A gentle introduction to type systems — https://blog.example-dev.io/posts/2026/type-systems-intro.html
2. Why our build got 3x faster — https://engineering.example.com/2026/11/faster-builds.html
3. Conference talks are now online — https://www.youtube.com/playlist?list=PLx8Rk2nXYZ
4. Job board: 14 new remote roles — https://weeklybyte.example/jobs?ref=newsletter
Sponsored: try the new database console free for 30 days — https://ad.doubleclick.net/ddm/trackclk/N1234.5678/B2345;dc_trk_aid=123;dc_trk_cid=456
Forward to a friend | Unsubscribe | Privacy policy
The Weekly Byte, 100 King St W, Toronto ON` },
  { kind: "newsletter", text: `Hi Sam, here's what's new on the trail network this month.
Trail conditions: https://trails.example.org/conditions.html
Winter parking map (PDF): https://trails.example.org/files/winter-parking-2026.pdf
Membership renewals open in January — no action needed yet.
Read online: https://trails.example.org/newsletter/2026-12.html
You're getting this because you're a member of the Trails Association. Manage email settings in your account.` },
  { kind: "newsletter", text: `[tovali-users] Re: Build fails on Debian 12 with g++ 12
On Tue, Dec 9, Alex wrote:
> Same error here after upgrading.
The fix is in the release notes: https://lists.example.org/pipermail/devel/2026-December/004512.html
See also the bug report at http://bugs.example.org/show_bug.cgi?id=55231
--
devel mailing list
devel@lists.example.org
https://lists.example.org/mailman/listinfo/devel` },
  { kind: "newsletter", text: `Re: [community] Spring cleanup date
Hi everyone, the minutes from last night are posted: http://neighbours.example.ca/minutes/2026-03-04.html
We agreed on Saturday April 18. Gloves and bags provided. Reply to the list if you can bring a truck.
_______________________________________________
community mailing list — to unsubscribe visit http://neighbours.example.ca/list/unsubscribe.html` },
  { kind: "newsletter", text: `Your weekly reading list from Pocket
- The quiet comeback of the neighbourhood bakery (8 min) https://getpocket.com/explore/item/the-quiet-comeback-of-the-neighbourhood-bakery?utm_source=pocket-newsletter
- How tides work, explained with a bathtub (5 min) https://getpocket.com/explore/item/how-tides-work?utm_source=pocket-newsletter&utm_medium=email&utm_campaign=weekly
- Inside the world's smallest museum (6 min) https://getpocket.com/explore/item/smallest-museum
Manage your email preferences. Mozilla Corporation, 149 New Montgomery St, San Francisco.` },
  { kind: "newsletter", text: `Deals this week at Green Valley Grocer
Apples 3 lb bag $4.99 · Sourdough loaf $3.49 · Free-range eggs $5.29
Shop the flyer: https://www.greenvalleygrocer.ca/flyer/week-50.html?store=118&utm_campaign=flyer
Order online for pickup: https://shop.greenvalleygrocer.ca/pickup
Prices valid Thursday to Wednesday while quantities last. Unsubscribe from flyer emails at any time.` },
  { kind: "newsletter", text: `GitHub
[octo-org/widget] Pull request #481 merged
Merged into main by @dana-k. 3 commits, 12 files changed.
View it on GitHub: https://github.com/octo-org/widget/pull/481
You are receiving this because you were mentioned.
Reply to this email directly, view it on GitHub, or unsubscribe: https://github.com/notifications/unsubscribe-auth/AAB3XYZ` },
  { kind: "newsletter", text: `Community Centre — Winter Programs 2027
Registration opens Monday at 7am for residents.
Browse programs: https://www.cityrec.example.ca/programs/winter-2027.html
Skating lessons, swim, yoga, and the seniors' walking club are back.
Financial assistance is available; ask at the front desk.
City of Example · 311 · Privacy · Accessibility` },
  { kind: "newsletter", text: `Substack — The Garden Letter
This week: planning next year's beds, and a reader's question about seed catalogues.
Read in the app: https://gardenletter.substack.com/p/planning-next-years-beds?utm_source=post-email-title&publication_id=123456&post_id=987654&isFreemail=true&r=2abcd&triedRedirect=true
Like · Comment · Restack
© 2026 The Garden Letter · 548 Market Street PMB 72296, San Francisco, CA 94104 · Unsubscribe` },
  { kind: "newsletter", text: `Meetup: Toronto Python — Next event: Thursday, 6:30pm
"Testing with hypothesis" and lightning talks. Pizza sponsored by our host.
RSVP: https://www.meetup.com/toronto-python/events/301234567/?utm_medium=email&utm_source=braze_canvas
Can't make it? Update your RSVP so someone on the waitlist gets your spot.
Unsubscribe from this group's emails: https://www.meetup.com/account/comm/` },
  { kind: "receipt", text: `Your receipt from Apple
Apple ID: mina.k@example.com
iCloud+ with 200 GB (Monthly) $3.99
Subtotal $3.99  HST $0.52  Total $4.51
Billed to Visa •••• 1234. Renews January 14.
If you have questions about your bill, visit https://support.apple.com/billing
Manage subscriptions in Settings on your iPhone.` },
  { kind: "receipt", text: `Thanks for your purchase — Steam
Account name: leo_plays
Stardew Valley  CDN$ 16.99
Total: CDN$ 19.20 (incl. tax)
Payment method: PayPal
If you did not make this purchase, visit Steam Support at https://help.steampowered.com.` },
  { kind: "receipt", text: `Order confirmed — IKEA
Order no. 1339284412  Delivery: Tuesday, 12–4 pm
KALLAX shelf unit white  $89.99
Delivery service  $49.00
Total $156.82
Track your order: https://order.ikea.com/ca/en/purchases/1339284412/?utm_source=email
Questions? https://www.ikea.com/ca/en/customer-service/` },
  { kind: "receipt", text: `Your Uber Eats order from Pho Saigon
Total $34.18
Pho tai (large) x2, spring rolls, iced coffee
Paid with Mastercard ••5521
Rate your order: https://www.ubereats.com/orders/3f1a-22bc
Uber Canada Inc.` },
  { kind: "receipt", text: `Invoice INV-20431 from Northside Web Hosting
Amount due: $14.00 USD on Dec 31, 2026
Shared hosting (annual plan, month 7 of 12)
This invoice will be paid automatically from your card on file. View invoice: https://billing.northsidehost.example/invoices/INV-20431.html
Thanks for hosting with us!` },
  { kind: "receipt", text: `Payment received — City of Example Water
Account 7712-33 · Amount paid $86.40 · Date Dec 3, 2026
Thank you for your payment. Your next bill will be issued in February.
View billing history: http://myaccount.citywater.example.ca/history` },
  { kind: "shipping", text: `Your order has shipped!
Hi Priya, good news — your order #48213 from Maple & Thread is on its way.
Carrier: Canada Post  Tracking: 7023 2100 0044 7731
Track your package: https://www.canadapost-postescanada.ca/track-reperage/en#/search?searchFor=7023210000447731
Estimated delivery: December 17
Questions about your order? Reply to this email.` },
  { kind: "shipping", text: `FedEx: Your package is scheduled for delivery today
Tracking ID 2777 1844 9930
Scheduled delivery: Today by 8:00 PM
Manage your delivery at https://www.fedex.com/fedextrack/?trknbr=277718449930
No signature required. Do not reply to this message.` },
  { kind: "shipping", text: `Delivered: your Amazon package
Your package was left near the front door or porch.
Order #701-5520193-1182210
Track package: https://www.amazon.ca/gp/your-account/ship-track?orderId=701-5520193-1182210
Not the right place? Report a problem with your delivery in Your Orders.` },
  { kind: "shipping", text: `DHL Express: shipment on its way
Waybill 1234567890 from London, GB to Ottawa, CA.
Import duties for this shipment were prepaid by the sender. No action is needed.
Track: https://www.dhl.com/ca-en/home/tracking.html?tracking-id=1234567890` },
  { kind: "shipping", text: `UPS Update: Delivery attempt
We tried to deliver your package today but no one was available to sign. We'll try again on the next business day. You can also pick it up at the UPS Access Point listed on the door tag.
Track: https://www.ups.com/track?tracknum=1Z12345E0205271688` },
  { kind: "account", text: `Google
A new sign-in on Linux
mina.k@example.com
We noticed a new sign-in to your Google Account on a Linux device. If this was you, you don't need to do anything. If not, we'll help you secure your account.
Check activity: https://myaccount.google.com/notifications
You can also see security activity at https://myaccount.google.com/notifications
You received this email to let you know about important changes to your Google Account and services.` },
  { kind: "account", text: `Microsoft account security alert
Hi there, someone signed in to your Microsoft account from a new device.
Country/region: Canada  Platform: Windows  Browser: Edge
If this was you, you can safely ignore this email. If you don't recognize this activity, review your recent activity at https://account.live.com/activity and we'll help you secure your account.
Thanks, The Microsoft account team` },
  { kind: "account", text: `Your GitHub password was reset
Hello @dana-k, the password for your GitHub account was recently reset.
If you did this, no further action is required.
If you did not reset your password, please contact GitHub Support immediately: https://support.github.com
Thanks, The GitHub Team` },
  { kind: "account", text: `Reset your Netflix password
We received a request to reset the password for your account. Tap the link to reset it: https://www.netflix.com/password?g=8a1b2c3d
If you did not request a password reset, you can safely ignore this email or let us know through the Help Center. This link expires in 24 hours.` },
  { kind: "account", text: `Slack confirmation code: 482-193
Your confirmation code is below — enter it in your open browser window and we'll help you get signed in.
482-193
If you didn't request this email, there's nothing to worry about — you can safely ignore it.` },
  { kind: "account", text: `Verify your email for Duolingo
Hi Leo! Please confirm that leo@example.com is your email address by clicking the button below within 7 days.
Verify email: https://www.duolingo.com/confirm-email?token=a81f22
Didn't create an account? Ignore this message.` },
  { kind: "account", text: `Your Dropbox account: new app connected
Hi Sam, "Scanner Pro" was connected to your Dropbox account. It can access files in the Apps/Scanner Pro folder.
If you didn't connect this app, you can remove it from your account's Connected apps settings at https://www.dropbox.com/account/connected_apps` },
  { kind: "account", text: `Two-step verification turned on
You turned on 2-Step Verification for your Google Account. From now on, when you sign in on a new device, you'll need your password and a code sent to your phone.
Learn more at https://support.google.com/accounts/answer/185839` },
  { kind: "account", text: `Your statement is ready
Hi Pat, your December statement for your chequing account ending 4410 is now available in online banking. For your security, we never include links to sign in. Open the mobile app or type the bank's address yourself to view it.` },
  { kind: "account", text: `Your Zoom meeting passcode changed
Hi Jen, the passcode for your recurring meeting "Team stand-up" was updated by the account admin. Your invitees' calendar links still work. Meeting ID: 812 3344 5566.` },
  { kind: "work", text: `Invitation: Q1 planning @ Tue Jan 13, 2027 10am – 11am (EST)
Join Zoom Meeting
https://us02web.zoom.us/j/81233445566?pwd=QWx2c3RkM0pHb0t4dz09
Meeting ID: 812 3344 5566
Passcode: 448812
One tap mobile +16475580588,,81233445566#
Organizer: dana.k@northwind.example
Going? Yes - Maybe - No    Invitation from Google Calendar
You are receiving this email because you are an attendee of this event. invite.ics` },
  { kind: "work", text: `Microsoft Teams meeting
Join on your computer, mobile app or room device
Click here to join the meeting: https://teams.microsoft.com/l/meetup-join/19%3ameeting_ZTk4NDg5%40thread.v2/0?context=%7b%22Tid%22%3a%2272f9%22%7d
Meeting ID: 293 118 442 771  Passcode: Ab3xYz
Learn more | Meeting options` },
  { kind: "work", text: `Updated invitation: Design review
The event has been moved to Thursday 2pm. Agenda and slides are in the shared folder; the slides link is https://docs.google.com/presentation/d/1aB2cD3eF4gH5iJ6/edit?usp=sharing
Reply for mina.k@example.com: Yes · No · Maybe` },
  { kind: "work", text: `Hi team, the vendor portal moved. The new address is https://suppliers.northwind.example/login — same username as before. Accounts payable will keep paying on net-30 terms. Questions to ap@northwind.example.` },
  { kind: "work", text: `Hi Omar, attached are the photos of the damaged shipment and the delivery receipt. I've opened a claim with the carrier; they asked for the original invoice, which I've attached too. Can you confirm the pallet count?` },
  { kind: "work", text: `Morning all — here is a screenshot of the chart from yesterday's dashboard. Sales are up 4% week over week; the dip on Tuesday was the outage. Full report in the team drive.` },
  { kind: "work", text: `Hi Lee, quick note: I've attached the signed contract (contract_signed.pdf) and the W-9 you asked for. Let me know if accounting needs anything else before the first payment run.` },
  { kind: "work", text: `IT notice: we're updating the Wi-Fi in the east wing tonight from 8 to 10 pm. No action is needed; laptops will reconnect on their own. If anything is still off tomorrow, open a ticket at https://helpdesk.northwind.example.` },
  { kind: "work", text: `Please find the quarterly report attached as Q3-report.html so it opens in any browser, plus the spreadsheet version. The numbers match what we presented on Monday.` },
  { kind: "work", text: `Hi Sara, thanks for your application. We'd love to schedule an interview next week over Zoom. Please pick a time that works at https://calendly.com/northwind-hr/interview. No preparation needed beyond your portfolio.` },
  { kind: "personal", text: `Sorry, wrong number! I was trying to reach my dentist. Have a good evening.` },
  { kind: "personal", text: `Hi Mom, my phone died so I'm texting from Jamie's. Landed safely, will call tomorrow once I'm home and charged. Love you!` },
  { kind: "personal", text: `Grandma, the hospital said you can go home Friday. Dad will pick you up at noon and I'll send the photos from the party tonight.` },
  { kind: "personal", text: `Hey, I set up TeamViewer on Dad's laptop like you asked, so you can help him with the printer on Sunday. The ID is on a sticky note by the monitor.` },
  { kind: "personal", text: `New number! This is Chris — I switched carriers, so please save this one and delete the old one. See you at the game Saturday.` },
  { kind: "personal", text: `Thanks for dinner! Here's the photo of the receipt so we can split it — I paid $84, so $42 each. Send it whenever, no rush.` },
  { kind: "personal", text: `Hi! Here is the screenshot of the flight times you asked for. We land at 6:40 and should be at your place by 8.` },
  { kind: "personal", text: `Hey, we need to reschedule the parcel pickup for the yard sale — the charity truck comes Saturday instead. Leave the boxes by the garage.` },
  { kind: "personal", text: `The kids loved the puzzle game you sent — the one where you confirm you're not a robot by spotting the traffic lights made them laugh. Thanks again!` },
  { kind: "personal", text: `Reminder: book club is at Maria's this month. We're reading "The Attached Garden"; bring snacks if you can.` },
  { kind: "personal", text: `Hi, the plumber sent his invoice ($380) and a photo of the new valve. I paid him by e-transfer already, so nothing to do on your side.` },
];
